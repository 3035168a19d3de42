// The local engine on the real whisper.cpp, with generated model files: loading and the cache,
// decoding whole recordings and sample buffers, sharing one model across threads, and the start-up
// preload with its events. A real model (ZONVO_TEST_MODEL) is needed only to check actual words.
#include "transcription/local_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/database_setup.h"
#include "app/setup.h"
#include "app_fixture.h"
#include "core/unicode.h"
#include "fake_whisper_model.h"
#include "wav_builder.h"

namespace zonvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeWhisperModelSpec;
using testing::write_fake_whisper_model;

// In these tests this file goes with the Speed choice and the small one with Quality.
constexpr const char* kTiny = "ggml-tiny.en-q5_1.bin";
constexpr const char* kSmall = "ggml-small.en-q5_1.bin";
// A missing file, a file that is no model and a folder all end in this same text.
constexpr const char* kLoadFailure =
    "Failed to load Whisper model: Failed to create a new whisper context.";

// Generated once: a small model for decoding, and one big enough to count as a downloaded tiny
// model; removed when the program ends.
struct Models {
    fs::path folder;
    fs::path small;
    fs::path downloaded_size;

    Models() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "zonvo-models-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        small = folder / "small-model.bin";
        downloaded_size = folder / "downloaded-size-model.bin";
        // The writer returns an empty string on success, so a failure prints its error text.
        EXPECT_EQ(write_fake_whisper_model(small), "");
        // The larger state and F16 weights push the file over the size limit of the preload, which
        // lies at 15'500'000 bytes in the cases below.
        FakeWhisperModelSpec big;
        big.n_state = 192;
        big.weights = testing::FakeWeightType::F16;
        big.seed = 2;
        EXPECT_EQ(write_fake_whisper_model(downloaded_size, big), "");
    }
    ~Models() {
        // With an error code remove_all reports failure without throwing, which matters in a
        // destructor that runs at program exit.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Models& models() {
    // Built on the first call, so a run that needs no model generates none. A write failure is
    // reported in whichever test called first.
    static const Models m;
    return m;
}

class LocalEngineTest : public testing::AppFixture {
  protected:
    // Puts a copy of a generated model under the model's name in the app's models folder.
    void install(const fs::path& model, const char* file_name) {
        fs::create_directories(models_folder());
        // Being a copy, the installed file can be deleted or resized by a test without harming the
        // shared original. Installing again under the same name replaces it.
        fs::copy_file(model, models_folder() / file_name, fs::copy_options::overwrite_existing);
    }
    AppState& state() { return app_.state(); }
};

TEST_F(LocalEngineTest, ModelIsReadOnceAndCachedPerChoice) {
    install(models().small, kTiny);
    auto first = load_whisper_model(state(), LocalModel::Speed, kTiny, models_folder());
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(state().whisper_context_model.get(), LocalModel::Speed);

    // The cache is keyed by the choice alone: the file is not read again, even when it is gone.
    fs::remove(models_folder() / kTiny);
    auto again = load_whisper_model(state(), LocalModel::Speed, kTiny, models_folder());
    ASSERT_TRUE(again.has_value());
    // Equal addresses prove that the very same context came back, not a second load of the same
    // model.
    EXPECT_EQ(again->get(), first->get());

    // The other choice with no file: the load fails and the cache stays as it was.
    auto other = load_whisper_model(state(), LocalModel::Quality, kSmall, models_folder());
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), kLoadFailure);
    // The key and the context are stored separately, so both are checked: a failed load must
    // change neither.
    EXPECT_EQ(state().whisper_context_model.get(), LocalModel::Speed);
    EXPECT_EQ(state().whisper_context.get().get(), first->get());
}

TEST_F(LocalEngineTest, LoadFailuresNameTheirCause) {
    fs::create_directories(models_folder());
    // The temporary stream closes at the end of this statement, so the text is on disk before any
    // load reads it.
    std::ofstream(models_folder() / kTiny) << "not a model at all";
    struct Case {
        const char* name;
        fs::path folder;
        std::string file;
        std::string error;
    };
    // The byte \xff can never occur in UTF-8, and the message shows it escaped. The NUL row needs
    // the explicit length 10 to keep the characters after the NUL; "/tmp/" and "model" take five
    // bytes each, which puts the NUL at index 10 of the joined path.
    const Case cases[] = {
        {"no file", models_folder(), kSmall, kLoadFailure},
        {"not a model", models_folder(), kTiny, kLoadFailure},
        {"a folder", models_folder().parent_path(), "models", kLoadFailure},
        {"path not UTF-8", "/tmp/zonvo-\xff", kTiny,
         "Model path contains unsupported characters: \"/tmp/zonvo-\\xFF/ggml-tiny.en-q5_1.bin\". "
         "Please ensure your "
         "Windows username contains only ASCII characters, or install Zonvo to a path without "
         "special characters."},
        {"NUL in path", "/tmp", std::string("model\0.bin", 10),
         "Failed to load Whisper model: A null byte was detected in a user-provided string. Index: "
         "10"},
    };
    for (const auto& c : cases) {
        auto out = load_whisper_model(state(), LocalModel::Speed, c.file, c.folder);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
        // The key must stay unset after each failure, or the next row would be answered from the
        // cache instead of trying its own path.
        EXPECT_EQ(state().whisper_context_model.get(), std::nullopt) << c.name;
    }
    // The model key without a context (never left so by the engine itself).
    state().whisper_context_model.set(LocalModel::Speed);
    // The key matches, so the cached context is asked for and found absent. The file on disk is
    // still not a model, yet the error differs from the load failure, which shows that no load was
    // tried.
    auto out = load_whisper_model(state(), LocalModel::Speed, kTiny, models_folder());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Failed to get cached context");
}

TEST_F(LocalEngineTest, RecordingsAreDecodedThroughTheRealEngine) {
    install(models().small, kTiny);
    auto context = load_whisper_model(state(), LocalModel::Speed, kTiny, models_folder());
    ASSERT_TRUE(context.has_value()) << context.error();

    const auto tone = testing::tone_samples(2.0);
    // The second recording is at 44100 Hz, so it must be converted to the rate whisper works at
    // before decoding. The loop variable is a copy of its own and may be moved from.
    for (auto wav :
         {testing::pcm16_wav(tone), testing::pcm16_wav(testing::tone_samples(2.0, 44100), 44100)}) {
        auto text = transcribe_wav_bytes(*context, std::move(wav));
        ASSERT_TRUE(text.has_value()) << transcription_error_text(text.error());
        // The generated model says the same words whatever it hears.
        EXPECT_EQ(*text, testing::fake_model_transcript());
    }
    // The same tone goes in as bare samples, without a WAV around it, and must give the same
    // words.
    auto preview = transcribe_samples(*context, tone);
    ASSERT_TRUE(preview.has_value()) << transcription_error_text(preview.error());
    EXPECT_EQ(*preview, testing::fake_model_transcript());

    // A readable WAV with no samples gets as far as the engine and fails as a transcription.
    auto empty = transcribe_wav_bytes(*context, testing::build_wav({}, {}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(transcription_error_text(empty.error()),
              "Transcription failed: Input sample buffer was empty.");

    // Three bytes end inside the header, so this fails earlier, as invalid audio, before any
    // decoding.
    auto bad = transcribe_wav_bytes(*context, {'R', 'I', 'F'});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(transcription_error_text(bad.error()),
              "Invalid audio: Invalid WAV: Failed to read enough bytes.");
}

TEST_F(LocalEngineTest, DecodingsShareOneModelWhileTheCacheIsReplaced) {
    install(models().small, kTiny);
    install(models().small, kSmall);
    auto speed = load_whisper_model(state(), LocalModel::Speed, kTiny, models_folder());
    ASSERT_TRUE(speed.has_value());
    // A weak pointer sees when the model is freed without keeping it alive itself.
    std::weak_ptr<WhisperContext> watch = *speed;

    const auto wav = testing::pcm16_wav(testing::tone_samples(1.5));
    std::vector<std::thread> threads;
    // The slots exist before the threads start and each thread writes only its own, so no lock is
    // needed and nothing is reallocated under them. A slot left empty means that its thread stored
    // no outcome.
    std::vector<std::optional<TranscriptOutcome>> results(3);
    for (std::size_t i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] { results[i] = transcribe_wav_bytes(*speed, wav); });
    }
    threads.emplace_back(
        [&] { results[2] = transcribe_samples(*speed, testing::tone_samples(1.0)); });
    // Meanwhile the other choice replaces the cache.
    auto quality = load_whisper_model(state(), LocalModel::Quality, kSmall, models_folder());
    ASSERT_TRUE(quality.has_value());
    // Both names hold the same model bytes, so different addresses show that each choice gets a
    // context of its own.
    EXPECT_NE(quality->get(), speed->get());
    speed->reset();
    // Joining comes before the results are read and before the check for release, since a running
    // decoding still holds the model.
    for (auto& t : threads) t.join();
    for (auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->has_value()) << transcription_error_text(r->error());
    }
    // The replaced model is freed once its last decoding let go of it.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(state().whisper_context_model.get(), LocalModel::Quality);
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
    // The first two fields of statm are the total and the resident size, counted in pages. With
    // pages of 4096 bytes, 2560 resident pages are 10 MB.
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Each dictation may decode on another thread of the runtime; the memory of its decoding state goes
// back to the system afterwards instead of staying with that thread for good.
TEST_F(LocalEngineTest, DecodingsOnManyThreadsLeaveNoMemoryBehind) {
    install(models().downloaded_size, kTiny);
    auto context = load_whisper_model(state(), LocalModel::Speed, kTiny, models_folder());
    ASSERT_TRUE(context.has_value()) << context.error();
    const auto wav = testing::pcm16_wav(testing::tone_samples(1.5));
    auto decode_on_a_new_thread = [&] {
        // Each thread is joined at once, so the decodings run one after another, each on a thread
        // that has never decoded before.
        std::thread([&] {
            auto text = transcribe_wav_bytes(*context, wav);
            EXPECT_TRUE(text.has_value()) << transcription_error_text(text.error());
        }).join();
    };
    // The first decoding happens before the baseline is taken, so memory that is allocated once
    // and kept does not count as growth.
    decode_on_a_new_thread();
    const std::size_t after_first = resident_bytes();
    constexpr int kMore = 6;
    for (int i = 0; i < kMore; ++i) decode_on_a_new_thread();
    // Both values become doubles before the subtraction: if memory shrank, an unsigned difference
    // would wrap round to a huge number.
    const double grown_mb =
        (static_cast<double>(resident_bytes()) - static_cast<double>(after_first)) / 1048576.0;
    std::printf("resident after the first decoding: %.1f MB; grown over %d more: %.1f MB\n",
                static_cast<double>(after_first) / 1048576.0, kMore, grown_mb);
    // Six kept states would add about 30 MB, far over the limit, while 14 MB leaves room for
    // ordinary variation of the heap.
    EXPECT_LT(grown_mb, 14.0);  // a state kept per thread would add about 5 MB each
}

TEST_F(LocalEngineTest, RealModelHearsTheWords) {
    const char* model = std::getenv("ZONVO_TEST_MODEL");
    // An empty value counts as unset, and the test is skipped rather than failed.
    if (!model || !*model) {
        GTEST_SKIP() << "ZONVO_TEST_MODEL is not set: no real whisper model to check recognised "
                        "words against "
                        "(set it to the path of e.g. ggml-tiny.en-q5_1.bin)";
    }
    const fs::path speech = home_.root() / "speech.wav";
    // The speech is synthesised first and then converted to 16 kHz, mono, 16 bit. Because of the
    // && a failure of either program gives a non-zero status.
    const std::string command = "espeak-ng -s 140 -w '" + speech.string() +
                                "' 'Hello world, this is a dictation test.' && sox '" +
                                speech.string() + "' -r 16000 -c 1 -b 16 '" +
                                (home_.root() / "speech16.wav").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(home_.root() / "speech16.wav", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> wav((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());

    // The loader takes folder and file name apart, so the given path is split. The Speed choice
    // serves only as the cache key here, whatever model the path names.
    auto context =
        load_whisper_model(state(), LocalModel::Speed, fs::path(model).filename().string(),
                           fs::path(model).parent_path());
    ASSERT_TRUE(context.has_value()) << context.error();
    auto text = transcribe_wav_bytes(*context, std::move(wav));
    ASSERT_TRUE(text.has_value()) << transcription_error_text(text.error());
    // Only two words are looked for, in lower case, so that capitals and small differences in the
    // rest of the sentence do not matter.
    EXPECT_NE(to_lower_unicode(*text).find("hello world"), std::string::npos) << *text;
}

// ---- start-up preload ----

struct PreloadCase {
    const char* name;
    // Without a value the setting is not stored at all, which is a different case from storing
    // something that is not a text.
    std::optional<Json> transcription_mode;
    std::optional<Json> local_model_mode;
    std::uintmax_t file_size;  // 0: the generated model big enough to count as downloaded
    // Expected events in order; an empty list means that no load may start.
    std::vector<std::string> events;
};

class PreloadTest : public LocalEngineTest, public ::testing::WithParamInterface<PreloadCase> {};

TEST_P(PreloadTest, LoadsOnlyInLocalModeWithADownloadedModel) {
    const auto& c = GetParam();
    if (c.transcription_mode) set_setting("transcription_mode", *c.transcription_mode);
    if (c.local_model_mode) set_setting("local_model_mode", *c.local_model_mode);
    // Only the speed model is ever installed, so choosing quality finds no file.
    install(models().downloaded_size, kTiny);
    // Cuts or extends the copy to an exact size, so that the size check can be tested apart from
    // the content.
    if (c.file_size) fs::resize_file(models_folder() / kTiny, c.file_size);

    // The zero delay takes out the wait that a normal start-up has.
    preload_whisper_model(app_, std::chrono::milliseconds(0));
    auto seen = wait_for_events(c.events.size(), std::chrono::seconds(30));
    // When nothing is expected there is no event to wait for, so this pause gives a wrongly
    // started load time to show itself.
    if (c.events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Read again, so that events beyond the expected number are counted too.
    seen = events();
    ASSERT_EQ(seen.size(), c.events.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].event, c.events[i]);
    if (c.events.size() == 2 && c.events[1] == "whisper-model-loaded") {
        // A stored text is passed on as it is: "fast" appears as "fast" in the payload although
        // the speed model is loaded. A missing value or the number 7 gives "speed".
        const std::string mode = c.local_model_mode && c.local_model_mode->is_string()
                                     ? c.local_model_mode->get<std::string>()
                                     : "speed";
        const std::string payload = to_json_text(Json{{"model", kTiny}, {"mode", mode}});
        EXPECT_EQ(to_json_text(seen[0].payload), payload);
        EXPECT_EQ(to_json_text(seen[1].payload), payload);
        EXPECT_EQ(state().whisper_context_model.get(), LocalModel::Speed);
        EXPECT_NE(state().whisper_context.get(), nullptr);
    } else if (c.events.size() == 2) {
        // The error event carries only the message, without model or mode.
        EXPECT_EQ(to_json_text(seen[1].payload), to_json_text(Json{{"error", kLoadFailure}}));
    } else {
        EXPECT_EQ(state().whisper_context.get(), nullptr);
    }
}

const std::vector<std::string> kLoaded = {"whisper-model-loading", "whisper-model-loaded"};

// Only a stored text that is not one of the cloud names leads to a load; a missing mode or a value
// such as true does not. The last two rows enclose the size limit: 15'499'999 bytes start nothing,
// while one byte more starts a load that then fails on the content.
INSTANTIATE_TEST_SUITE_P(
    Modes, PreloadTest,
    ::testing::Values(
        PreloadCase{"local", Json("Local"), std::nullopt, 0, kLoaded},
        PreloadCase{"any other text is local", Json("Offline"), Json("speed"), 0, kLoaded},
        PreloadCase{"unknown mode text loads the speed model", Json("Local"), Json("fast"), 0,
                    kLoaded},
        PreloadCase{"mode not a text counts as speed", Json("Local"), Json(7), 0, kLoaded},
        PreloadCase{"groq", Json("CloudGroq"), std::nullopt, 0, {}},
        PreloadCase{"deepgram", Json("CloudDeepgram"), std::nullopt, 0, {}},
        PreloadCase{"old deepgram name", Json("CloudOpenAI"), std::nullopt, 0, {}},
        PreloadCase{"no mode stored", std::nullopt, std::nullopt, 0, {}},
        PreloadCase{"mode not a text", Json(true), std::nullopt, 0, {}},
        PreloadCase{"quality model missing", Json("Local"), Json("quality"), 0, {}},
        PreloadCase{
            "file under half the nominal size", Json("Local"), std::nullopt, 15'499'999, {}},
        PreloadCase{"file big enough but no model",
                    Json("Local"),
                    std::nullopt,
                    15'500'000,
                    {"whisper-model-loading", "whisper-model-load-error"}}),
    [](const auto& info) {
        std::string name;
        // Test names may not contain spaces, so "mode not a text" becomes "mode_not_a_text". The
        // cast is needed because isalnum is undefined for negative values, which a plain char can
        // have.
        for (char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(LocalEngineTest, SetUpStartsThePreloadTwoSecondsLater) {
    set_setting("transcription_mode", Json("Local"));
    install(models().downloaded_size, kTiny);
    // Taken before the set-up, since the delay begins somewhere inside it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(setup_app(app_).has_value());
    // The long limit covers the start delay as well as loading the model on a slow machine.
    auto seen = wait_for_events(2, std::chrono::seconds(30));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, "whisper-model-loading");
    EXPECT_EQ(seen[1].event, "whisper-model-loaded");
    // The bound is 10 ms under two seconds, to allow for small differences in timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1990));
    // The set-up's database work ends before the app it works for.
    stop_database_setup();
}

}  // namespace
}  // namespace zonvo
