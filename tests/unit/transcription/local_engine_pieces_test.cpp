// The engine's fixed rules: thread count, segment joining and the engine's failure texts.
#include <gtest/gtest.h>

#include "transcription/local_engine.h"

namespace zonvo {
namespace {

TEST(EngineThreads, HalfTheProcessorsClampedToFourToEight) {
    const std::pair<unsigned, int> cases[] = {{0, 4},  {1, 4},  {2, 4},  {8, 4},  {10, 5},
                                              {12, 6}, {16, 8}, {17, 8}, {32, 8}, {256, 8}};
    for (auto [processors, threads] : cases)
        EXPECT_EQ(engine_thread_count(processors), threads) << processors;
}

TEST(EngineSegments, JoinedWithoutSeparatorsSkippingMissingAndBrokenTextThenTrimmed) {
    struct Case {
        std::vector<const char*> segments;
        std::string text;
    };
    const Case cases[] = {
        {{" Hello", " world."}, "Hello world."},
        {{" Hello", "\xff\xfe broken", " world."}, "Hello world."},
        {{nullptr, " Only\xe2\x80\x83"}, "Only"},  // an em space is white space too
        {{" \xed\xa0\x80"}, ""},                   // an encoded surrogate is not UTF-8
        {{}, ""},
        {{"\n  ", "\t"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(join_segment_texts(c.segments), c.text);
}

TEST(EngineErrors, ReturnCodesMapToTheEngineWording) {
    const std::pair<int, const char*> cases[] = {
        {-1, "Failed to calculate the spectrogram for some reason."},
        {7, "Failed to run the encoder."},
        {8, "Failed to run the decoder."},
        {-2, "Generic whisper error. Varies depending on the function. Error code: -2"},
        {6, "Generic whisper error. Varies depending on the function. Error code: 6"},
    };
    for (auto [code, text] : cases) EXPECT_EQ(whisper_full_error_text(code), text) << code;
}

TEST(EngineSamples, NoSamplesGiveEmptyTextWithoutTouchingTheEngine) {
    // No context at all: the engine would fail if it were reached.
    auto out = transcribe_samples(nullptr, {});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "");
}

}  // namespace
}  // namespace zonvo
