/*
 * Checks that the linked whisper library reports the expected version and its CPU support, and
 * that a missing model file yields a null context.
 */
#include <whisper.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WhisperSmoke, ReportsVersionAndCpuSystemInfo) {
    EXPECT_STREQ(whisper_version(), "1.9.1");
    const std::string info = whisper_print_system_info();
    EXPECT_NE(info.find("WHISPER"), std::string::npos) << info;
    EXPECT_NE(info.find("CPU"), std::string::npos) << info;
}

TEST(WhisperSmoke, MissingModelFileGivesNoContext) {
    whisper_context_params params = whisper_context_default_params();
    // Keeps the check on the CPU, so it does not depend on a GPU.
    params.use_gpu = false;
    whisper_context* ctx = whisper_init_from_file_with_params("/nonexistent/zonvo/ggml-model.bin", params);
    EXPECT_EQ(ctx, nullptr);
    if (ctx) whisper_free(ctx);
}

}  // namespace
