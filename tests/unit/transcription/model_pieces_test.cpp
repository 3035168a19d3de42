// The model table, download progress arithmetic, addresses, digests and texts about paths.
#include <gtest/gtest.h>

#include <fstream>

#include "transcription/model_download.h"
#include "transcription/model_files.h"

namespace zonvo {
namespace {

// The mode is compared exactly, with no trimming or case folding, and whatever else comes in falls
// back to the tiny model instead of failing.
TEST(ModelTable, OnlyExactlyQualityPicksTheSmallModel) {
    const std::pair<const char*, const char*> cases[] = {
        {"quality", "ggml-small.en-q5_1.bin"}, {"speed", "ggml-tiny.en-q5_1.bin"},
        {"Quality", "ggml-tiny.en-q5_1.bin"},  {" quality", "ggml-tiny.en-q5_1.bin"},
        {"quality ", "ggml-tiny.en-q5_1.bin"}, {"", "ggml-tiny.en-q5_1.bin"},
        {"fast", "ggml-tiny.en-q5_1.bin"},
    };
    for (auto [mode, file] : cases) EXPECT_EQ(local_model_row(mode).file_name, file) << mode;
    const auto& small = local_model_row(LocalModel::Quality);
    EXPECT_EQ(small.nominal_size, 190'000'000u);
    EXPECT_EQ(small.size_display, "190 MB");
    EXPECT_EQ(small.description, "Higher accuracy transcription");
    const auto& tiny = local_model_row(LocalModel::Speed);
    EXPECT_EQ(tiny.nominal_size, 31'000'000u);
    EXPECT_EQ(tiny.size_display, "31 MB");
    EXPECT_EQ(tiny.description, "Fastest transcription");
}

// Half of 31,000,000 is 15,500,000: a file of that size counts as downloaded and one byte less
// does not. The check looks at the size alone, so the file here needs no model content.
TEST(ModelTable, DownloadedMeansAtLeastHalfTheNominalSize) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zonvo-model-size-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "ggml-tiny.en-q5_1.bin";
    EXPECT_FALSE(is_model_downloaded(dir, "ggml-tiny.en-q5_1.bin", 31'000'000));
    // resize_file needs an existing file, so an empty one is made and closed first.
    std::ofstream(file).close();
    std::filesystem::resize_file(file, 15'499'999);
    EXPECT_FALSE(is_model_downloaded(dir, "ggml-tiny.en-q5_1.bin", 31'000'000));
    std::filesystem::resize_file(file, 15'500'000);
    EXPECT_TRUE(is_model_downloaded(dir, "ggml-tiny.en-q5_1.bin", 31'000'000));
    // A folder in the file's place is no model.
    std::filesystem::create_directories(dir / "ggml-small.en-q5_1.bin");
    // With a nominal size of 2 a single byte would be enough, so it is being a folder, not being
    // too small, that makes this fail.
    EXPECT_FALSE(is_model_downloaded(dir, "ggml-small.en-q5_1.bin", 2));
    std::filesystem::remove_all(dir);
}

// The suffix is added to the full name, so ".bin" stays in place. Replacing the extension would
// give a different file name.
TEST(ModelTable, TemporaryDownloadFileSitsBesideTheModel) {
    EXPECT_EQ(model_temp_path("/m/ggml-tiny.en-q5_1.bin"),
              std::filesystem::path("/m/ggml-tiny.en-q5_1.bin.tmp"));
}

// Percents sent while chunks arrive: only when the truncated percent changes.
std::vector<int> percents_sent(std::uint64_t total, const std::vector<std::uint64_t>& chunks) {
    // The last percent starts at 0, so a leading 0 is not sent, and chunks that leave the whole
    // percent unchanged send nothing.
    std::vector<int> sent;
    std::uint64_t downloaded = 0;
    std::uint8_t last = 0;
    for (auto c : chunks) {
        downloaded += c;
        auto p = download_percent(downloaded, total);
        if (p != last) {
            last = p;
            sent.push_back(p);
        }
    }
    return sent;
}

// The quotient is a double and is cut, not rounded. After 29 chunks 0.29 * 100 comes out just
// below 29 and gives 28 again; the next chunk gives 30, so 29 is never sent. After 57 chunks the
// result is 56 again, after 58 it is 57, and after 59 it is 59, which leaves out 58.
TEST(DownloadProgress, HundredEqualChunksSkipTheQuotientsThatTruncateLow) {
    auto sent = percents_sent(31'000'000, std::vector<std::uint64_t>(100, 310'000));
    std::vector<int> expected;
    for (int p = 1; p <= 100; ++p) {
        if (p != 29 && p != 58) expected.push_back(p);
    }
    EXPECT_EQ(sent, expected);
}

// Values too large for a byte stop at 255 instead of wrapping. A total of zero is allowed: 0/0
// gives 0, and 5/0 gives 255.
TEST(DownloadProgress, PercentIsTruncatedAndSaturated) {
    const std::tuple<std::uint64_t, std::uint64_t, int> cases[] = {
        {0, 100, 0},     {99, 10'000, 0}, {100, 10'000, 1}, {32'000'000, 31'000'000, 103},
        {1'000, 1, 255}, {0, 0, 0},       {5, 0, 255},      {31'000'000, 31'000'000, 100},
    };
    for (auto [downloaded, total, percent] : cases) {
        EXPECT_EQ(download_percent(downloaded, total), percent) << downloaded << "/" << total;
    }
    // A body longer than the nominal size it fell back to goes past 100 in its last chunk.
    auto sent = percents_sent(31'000'000, std::vector<std::uint64_t>(32, 1'000'000));
    // 31 chunks of 1,000,000 reach 100, and the last makes 32/31, about 103.2 percent, cut to 103.
    // Whoever shows the number must cope with more than 100.
    EXPECT_EQ(sent.back(), 103);
}

TEST(DownloadAddress, RepositoryPathThenResolveMainThenFileName) {
    ::unsetenv(kModelBaseUrlVariable);
    // The variable belongs to the whole process, so it is cleared before the default is read and
    // again at the end, or later tests would see the changed address.
    EXPECT_EQ(model_download_url(model_base_url(), "ggml-tiny.en-q5_1.bin"),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en-q5_1.bin");
    // A trailing slash on the base must not lead to a double slash in the address. The builder
    // drops it here, and model_base_url drops it from the variable's value below.
    EXPECT_EQ(model_download_url("https://127.0.0.1:9/", "x.bin"),
              "https://127.0.0.1:9/resolve/main/x.bin");
    ::setenv(kModelBaseUrlVariable, "https://127.0.0.1:4443/", 1);
    EXPECT_EQ(model_base_url(), "https://127.0.0.1:4443");
    ::unsetenv(kModelBaseUrlVariable);
}

// A file name without a known digest gives no value rather than an empty string, so the caller can
// tell "nothing to compare with" from a mismatch.
TEST(DownloadDigests, PublishedDigestsAreHeldForBothFiles) {
    EXPECT_EQ(expected_model_digest("ggml-tiny.en-q5_1.bin"),
              "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b");
    EXPECT_EQ(expected_model_digest("ggml-small.en-q5_1.bin"),
              "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30");
    EXPECT_EQ(expected_model_digest("ggml-base.en.bin"), std::nullopt);
}

TEST(DownloadDigests, FileDigestIsLowercaseHexOfSha256) {
    const auto file =
        std::filesystem::temp_directory_path() / ("zonvo-digest-" + std::to_string(::getpid()));
    // Exactly three bytes with no line end; this is the well-known "abc" example for SHA-256. The
    // temporary stream closes the file at the end of the statement, so the bytes are written
    // before the digest is taken.
    std::ofstream(file) << "abc";
    EXPECT_EQ(sha256_file_hex(file),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The same path is hashed again once the file is gone, to show that a failed open returns the
    // system's error text and not the digest of empty input.
    std::filesystem::remove(file);
    auto missing = sha256_file_hex(file);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// The space has to be known before the model folder is created, so missing path parts are climbed
// until an existing folder is found.
TEST(DownloadFreeSpace, AFolderNotYetMadeIsMeasuredOnItsNearestParent) {
    auto root = free_space_for("/");
    ASSERT_TRUE(root.has_value());
    auto deep = free_space_for("/tmp/zonvo-no-such-folder/a/b/models");
    ASSERT_TRUE(deep.has_value());
    EXPECT_GT(*deep, 0u);
}

// Valid UTF-8 such as é stays readable, while quotes, backslashes and line feeds are escaped. A
// byte that is not UTF-8 is shown as \xFF with capital digits.
TEST(PathTexts, QuotedPathsEscapeWhatIsNotPlainText) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ana/models", "\"/home/ana/models\""},
        {"/home/a\\b/\"q\"", "\"/home/a\\\\b/\\\"q\\\"\""},
        {"/home/\xc3\xa9t\xc3\xa9", "\"/home/\xc3\xa9t\xc3\xa9\""},
        {"/home/\xff"
         "x",
         "\"/home/\\xFFx\""},
        {"/home/a\nb", "\"/home/a\\nb\""},
    };
    for (const auto& [path, quoted] : cases) EXPECT_EQ(quoted_path_text(path), quoted);
    // Three answers to the same bad byte: path_text gives no value, quoted_path_text escapes it,
    // and display_model_path replaces the whole path with a fixed text.
    EXPECT_EQ(path_text("/home/\xff"), std::nullopt);
    EXPECT_EQ(path_text("/home/\xc3\xa9"), "/home/\xc3\xa9");
    EXPECT_EQ(display_model_path("/home/\xff/m.bin"), "[path contains special characters]");
}

}  // namespace
}  // namespace zonvo
