// Overlapping dictations: a stalled service answers the first after the user has begun the next,
// and that late text must not be pasted; and the log follows each dictation stage by stage.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "pipeline_fixture.h"
#include "platform/fake_audio_capture.h"
#include "process_log.h"
#include "pulse_server.h"

namespace zonvo {
namespace {

using testing::FakeReply;
using testing::groq_text;
using namespace std::chrono_literals;

// Uploads to this path are counted by `held_`. SetUp routes no other path, so each dictation in
// this suite shows up as one numbered request.
constexpr const char* kGroqPath = "/openai/v1/audio/transcriptions";

// A Groq stand-in that keeps the first request waiting until the test lets it go.
class HeldService {
  public:
    // The number is taken under the lock and kept in a local variable, so the first reply stays
    // "first words" even when a second request raises `requests_` to 2 during the wait. The count
    // is announced before waiting, because `wait_for_requests` has to see a request that is still
    // being held.
    FakeReply answer(const testing::RecordedRequest&) {
        std::unique_lock lock(mutex_);
        const int number = ++requests_;
        changed_.notify_all();
        // Waiting gives up the mutex, so request 2 can enter and be answered while request 1 is
        // stalled. The 60 s limit stops a failed test from blocking forever; after it the reply is
        // sent anyway.
        if (number == 1) changed_.wait_for(lock, 60s, [&] { return released_; });
        return FakeReply::json(200, groq_text(number == 1 ? "first words" : "second words"));
    }
    // Returns at once when `n` requests have already come, so a request that arrives before the
    // call is not missed. False means 30 s passed, which is shorter than the 60 s hold.
    bool wait_for_requests(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return requests_ >= n; });
    }
    // The flag stays set, so releasing before any request means that nothing is held, and a second
    // release from TearDown changes nothing.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool released_ = false;
};

// One sentence of espeak-ng speech at 16 kHz, made once for the program.
const std::vector<float>& spoken_sentence() {
    // A function-local static is initialised once, even with several threads, so the speech
    // program runs for the first caller only and later tests share the samples.
    static const std::vector<float> samples = [] {
        // `mkdtemp` writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zonvo-speech-XXXXXX";
        std::filesystem::path dir = ::mkdtemp(pattern);
        auto out = testing::Speech(dir).reference16k();
        std::filesystem::remove_all(dir);
        return out;
    }();
    return samples;
}

// Each test gets a new fixture object, and with it a `HeldService` that counts from zero. The
// microphone is a script of speech blocks, so what is recorded does not depend on the machine.
class DictationOrder : public testing::PipelineFixture {
  protected:
    void SetUp() override {
        testing::LogFile::instance();
        PipelineFixture::SetUp();
        capture_ = std::make_shared<FakeAudioCapture>();
        capture_->add_device(
            FakeDevice{AudioInputDevice{"mic", "Test Mic"}, AudioInputConfig{16000, 1}});
        capture_->set_default("mic");
        // Speech, so that a voice-activated recording keeps something too.
        const std::vector<float>& speech = spoken_sentence();
        std::vector<FakeCaptureBlock> blocks;
        // A block of 160 samples is 10 ms at 16 kHz. A shorter tail is dropped: 400 samples give
        // blocks at 0 and 160, and the last 80 are left out.
        for (std::size_t at = 0; at + 160 <= speech.size(); at += 160) {
            blocks.push_back(FakeCaptureBlock{
                std::vector<float>(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                   speech.begin() + static_cast<std::ptrdiff_t>(at + 160)),
                std::nullopt, 0ms});
        }
        capture_->set_script(std::move(blocks));
        set_audio_capture(capture_);
        app_.state().groq_api_key.set("gsk_test");
        app_.state().llm_processing.set(false);
        // The handler keeps `this` and uses `held_`, so no request may still be inside it when the
        // fixture is destroyed.
        server().set_handler(testing::routed(
            {{kGroqPath, [this](const testing::RecordedRequest& r) { return held_.answer(r); }}}));
    }
    void TearDown() override {
        // Released first, so that a test which ended early does not leave a server thread waiting
        // in `answer` while the base class shuts down.
        held_.release();
        {
            // A failed assertion can leave the recorder running. It is stopped while the fake
            // microphone is still installed, and the inner braces give up the recorder lock before
            // the capture is replaced.
            auto recorder = app_.state().recorder.lock();
            if (recorder->is_recording()) (void)stop_recorder(*recorder);
        }
        set_audio_capture(nullptr);
        PipelineFixture::TearDown();
    }

    // Returns with the recorder still running and the whole sentence played. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void record(const char* start = "start_recording") {
        auto started = call(start);
        ASSERT_TRUE(started.ok) << started.error;
        // The count runs over the whole test: the second call waits for 2 played scripts, since
        // waiting for 1 would be satisfied by the first recording.
        ASSERT_TRUE(capture_->wait_scripts_played(++played_));
        std::this_thread::sleep_for(120ms);  // the worker's next drain takes the last block
    }

    std::shared_ptr<FakeAudioCapture> capture_;
    int played_ = 0;
    HeldService held_;
};

// The newer dictation may be a plain or a voice-activated one (a streaming one is in the local
// streaming suite); the late result may come from either, as both end with `stop_recording`.
class DictationOrderByKind
    : public DictationOrder,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

// The first stop is left hanging in the service, a newer recording starts, and only then is the
// first answer let through. The late reply must still succeed with its text, and differ only in
// `should_inject`.
TEST_P(DictationOrderByKind, AResultOvertakenByANewerDictationIsKeptButNotPasted) {
    const auto [first_start, newer_start] = GetParam();
    record(first_start);
    // `stop_recording` does not return until the service answers, so it needs its own thread. The
    // future's destructor also waits for that call, so an early return from the test lasts until
    // the held request is let go.
    auto first = std::async(std::launch::async, [this] { return call("stop_recording"); });
    ASSERT_TRUE(held_.wait_for_requests(1));

    // The user has begun the next dictation while the service still holds the first.
    record(newer_start);
    // Letting go after the second start is what makes the first result late. The second stop then
    // sends request 2, which is never held.
    held_.release();
    auto late = first.get();
    ASSERT_TRUE(late.ok) << late.error;
    EXPECT_EQ(late.value["text"], "first words");
    EXPECT_EQ(late.value["success"], true);
    EXPECT_EQ(late.value["should_inject"], false);

    auto second = call("stop_recording");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.value["text"], "second words");
    EXPECT_EQ(second.value["should_inject"], true);

    // Both are in the history, the late one included.
    auto rows = history();
    ASSERT_EQ(rows.size(), 2u);
    // Sorted because the test asks only that both texts were saved, not in which order `history()`
    // gives them.
    std::vector<std::string> texts{rows[0].processed_text, rows[1].processed_text};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"first words", "second words"}));

    std::string log = testing::LogFile::instance().text();
    EXPECT_NE(log.find("Dictation result arrived after a newer dictation started: kept in the "
                       "history, not pasted"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DictationOrderByKind,
                         ::testing::Values(std::pair{"start_recording", "start_recording"},
                                           std::pair{"start_recording", "start_vad_recording"},
                                           std::pair{"start_vad_recording", "start_recording"}),
                         [](const auto& info) {
                             // Every command other than `start_recording` is called
                             // "VoiceActivated", so a third kind needs its own branch to keep test
                             // names distinct. The second pair becomes
                             // "PlainThenANewerVoiceActivated".
                             auto name = [](std::string_view cmd) {
                                 return cmd == "start_recording" ? std::string("Plain")
                                                                 : std::string("VoiceActivated");
                             };
                             return name(info.param.first) + "ThenANewer" + name(info.param.second);
                         });

TEST_F(DictationOrder, EachStageIsLoggedWithoutTheText) {
    held_.release();
    // The log is shared by the tests of the program, so its earlier text is measured here and cut
    // off below.
    const std::string before = testing::LogFile::instance().text();
    record();
    auto reply = call("stop_recording");
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_EQ(reply.value["should_inject"], true);

    std::string log = testing::LogFile::instance().text().substr(before.size());
    std::size_t at = 0;
    for (std::string_view stage : {"Dictation started", "Dictation stopped",
                                   "Dictation transcribed", "Dictation result ready"}) {
        // Each search starts at the previous hit, which turns finding the stages into a check of
        // their order. After a miss `at` stays put, so the remaining stages are still looked for.
        std::size_t found = log.find(stage, at);
        EXPECT_NE(found, std::string::npos) << stage << " missing or out of order in\n" << log;
        if (found != std::string::npos) at = found;
    }
    // The held service's first reply is "first words": 5 + 1 + 5 = 11 characters.
    for (std::string_view field : {"duration_ms=", "chars=11", "should_inject=true", "INFO"})
        EXPECT_NE(log.find(field), std::string::npos) << field << "\n" << log;
    EXPECT_EQ(log.find("first words"), std::string::npos) << "the text itself is never logged";
    EXPECT_EQ(log.find("gsk_test"), std::string::npos) << "nor the key";
}

TEST_F(DictationOrder, EachPasteStageIsLoggedWithTheReasonOfAFailure) {
    const std::string before = testing::LogFile::instance().text();
    ASSERT_TRUE(call("inject_text", {{"text", "secret dictation"}}).ok);
    // Counted from the events already recorded, so the failure falls in the second paste however
    // many keys the first one sent.
    keys_.fail_at = keys_.events.size() + 1;  // the "v" of the next paste
    auto failed = call("inject_text", {{"text", "secret dictation"}});
    ASSERT_FALSE(failed.ok);

    std::string log = testing::LogFile::instance().text().substr(before.size());
    std::size_t at = 0;
    // The second round expects "Clipboard emptied" before "Paste failed": the dictated text must
    // leave the clipboard even when the keys could not be sent.
    for (std::string_view stage : {"Paste started", "Paste keys sent", "Clipboard emptied",
                                   "Paste started", "Clipboard emptied", "Paste failed"}) {
        std::size_t found = log.find(stage, at);
        EXPECT_NE(found, std::string::npos) << stage << " missing or out of order in\n" << log;
        if (found != std::string::npos) at = found + 1;
    }
    // "secret dictation" has 6 + 1 + 9 = 16 characters; the log may give the length but not the
    // words.
    EXPECT_NE(log.find("chars=16"), std::string::npos) << log;
    EXPECT_NE(log.find("reason=\"Key error: XTestFakeKeyEvent failed\""), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << "the text itself is never logged";
}

}  // namespace
}  // namespace zonvo
