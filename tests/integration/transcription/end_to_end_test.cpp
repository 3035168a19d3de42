// Whole dictations with nothing stood in between the parts: a private PulseAudio daemon whose
// microphone plays espeak-ng speech, start_recording and stop_recording through the dispatcher,
// the real recorder, text processing and encrypted database, and fake cloud services on loopback
// that check what they are sent.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>

#include "audio/capture_service.h"
#include "pipeline_fixture.h"
#include "pulse_server.h"

namespace zonvo {
namespace {

using testing::chat_reply;
using testing::deepgram_text;
using testing::FakeReply;
using testing::groq_text;
using testing::scripted;
using namespace std::chrono_literals;

// One daemon and one folder of speech for the program; each test has its own home and database.
class PulseDaemon : public ::testing::Environment {
  public:
    // The order matters: the home exists before the daemon starts, and the pipe source is created
    // on a running daemon. Making "mic" the default source lets the tests record without choosing
    // a device.
    void SetUp() override {
        home_ = std::make_unique<testing::TempHome>();
        server_.start();
        source_ =
            std::make_unique<testing::PipeSource>(server_, "mic", "Test Microphone", 16000, 1);
        testing::pactl({"set-default-source", "mic"});
    }
    // Undone in reverse, so the source goes while its daemon still runs and the home goes last.
    void TearDown() override {
        source_.reset();
        server_.stop();
        home_.reset();
    }
    // gtest gives tests no way to reach an environment, so they find it through this pointer. It
    // is set before main, but `source()` may be used only between SetUp and TearDown.
    static PulseDaemon* instance;
    const testing::PipeSource& source() const { return *source_; }

    // The phrase spoken by espeak-ng, as 16 kHz mono signed 16-bit samples.
    std::vector<char> speak(const std::string& phrase) {
        // The same two file names are overwritten for each phrase, so calls must not overlap.
        auto dir = home_->root() / "speech";
        std::filesystem::create_directories(dir);
        auto wav = dir / "phrase.wav";
        auto raw = dir / "phrase.raw";
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the function carries on to the read.
        EXPECT_EQ(testing::run_program({"espeak-ng", "-w", wav.string(), phrase}).status, 0);
        // The raw output has no header, and its rate and channel count must match the 16000 and 1
        // given to the pipe source. With other values the speech would play at the wrong speed.
        EXPECT_EQ(testing::run_program({"sox", wav.string(), "-t", "raw", "-r", "16000", "-c", "1",
                                        "-e", "signed", "-b", "16", raw.string()})
                      .status,
                  0);
        return testing::read_bytes(raw);
    }

  private:
    // Members are destroyed from last to first, which gives the same order as TearDown: source,
    // server, home.
    std::unique_ptr<testing::TempHome> home_;
    testing::PulseServer server_;
    std::unique_ptr<testing::PipeSource> source_;
};
PulseDaemon* PulseDaemon::instance = nullptr;
// The value is not needed; initialising it runs the lambda before main, so the environment is
// registered before gtest starts the tests.
const bool registered = [] {
    // gtest takes ownership of a registered environment and deletes it, so there is no delete
    // here.
    PulseDaemon::instance = new PulseDaemon;
    ::testing::AddGlobalTestEnvironment(PulseDaemon::instance);
    return true;
}();

// The table below fills these fields by position, so a new field belongs at the end with a
// default; anywhere else it shifts the values of every row.
struct Case {
    const char* name;
    std::string spoken;      // what espeak-ng says into the microphone
    std::string transcript;  // what the fake speech service hears in it
    TranscriptionMode mode = TranscriptionMode::CloudGroq;
    std::string groq_key = "gsk_e2e";
    std::string deepgram_key;
    // Governs the clean-up of dictated text only. The AiCommand row leaves it false and still
    // expects one chat request.
    bool llm = false;
    // A row that writes `{}` here gets an empty list, not this default; the test then puts the
    // same 500 reply in its place.
    std::vector<FakeReply> chat = {FakeReply::text(500, "not asked")};
    // Also decides how the test unpacks the upload: base64 inside JSON for "/api/transcribe",
    // otherwise through `received_wav`.
    std::string speech_path;  // the service that must receive the recording
    // When the language model fails, rules still tidy the transcript: "um the report is done"
    // loses its filler and gains a capital and a full stop, giving "The report is done."
    std::string text;         // expected reply text
    bool was_command = false;
    // When set, it is put on the fake clipboard before the dictation and must turn up in the
    // prompt sent to the language model.
    std::optional<std::string> clipboard;
};

class EndToEnd : public testing::PipelineFixture, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        set_audio_capture(nullptr);  // the sound server, as in the app
    }
};

// Speech goes through the daemon into the recorder, and the test then looks at three ends: the
// reply, the upload that the service received, and the history with its events.
TEST_P(EndToEnd, DictationThroughTheCommands) {
    const Case& c = GetParam();
    const std::vector<char> pcm = PulseDaemon::instance->speak(c.spoken);
    // Two bytes a sample at 16000 samples a second: 64000 bytes are 32000 samples, or 2 s.
    const double spoken_seconds = static_cast<double>(pcm.size()) / 2 / 16000;

    // All three speech routes would answer with the transcript, so a dictation sent to the wrong
    // service still succeeds and is caught by the request count for `speech_path`.
    server().set_handler(testing::routed({
        {"/openai/v1/audio/transcriptions",
         scripted({FakeReply::json(200, groq_text(c.transcript))})},
        {"/v1/listen", scripted({FakeReply::json(200, deepgram_text(c.transcript))})},
        {"/api/transcribe", scripted({FakeReply::json(200, Json{{"text", c.transcript}}.dump())})},
        {"/openai/v1/chat/completions",
         scripted(c.chat.empty() ? std::vector{FakeReply::text(500, "not asked")} : c.chat)},
    }));
    AppState& state = app_.state();
    // Mode and keys together pick the service: CloudGroq with a key goes to the Groq path, while
    // the same mode with no key is expected at "/api/transcribe".
    state.transcription_mode.set(c.mode);
    state.groq_api_key.set(c.groq_key);
    state.deepgram_api_key.set(c.deepgram_key);
    state.llm_processing.set(c.llm);
    // This window is where the context "Notes", expected of every case, comes from.
    foreground_.window = ForegroundWindow{"Weekly notes - Obsidian", "/usr/bin/obsidian"};
    if (c.clipboard) clipboard_.contents = ClipboardContents::from_text(*c.clipboard);

    auto started = call("start_recording");
    ASSERT_TRUE(started.ok) << started.error;
    // Feeding starts only once something reads the source, so that the beginning of the phrase is
    // not lost and the length checks below hold.
    ASSERT_TRUE(PulseDaemon::instance->source().wait_for_reader());
    PulseDaemon::instance->source().feed(pcm);
    // The last samples still have to pass through the daemon to the recorder; stopping at once
    // could cut off the end of the phrase.
    std::this_thread::sleep_for(300ms);
    auto reply = call("stop_recording");
    ASSERT_TRUE(reply.ok) << reply.error;

    EXPECT_EQ(reply.value["text"], c.text);
    EXPECT_EQ(reply.value["raw_text"], c.transcript);
    EXPECT_EQ(reply.value["success"], true);
    EXPECT_EQ(reply.value["context"], "Notes");
    EXPECT_EQ(reply.value["was_command"], c.was_command);
    const double recorded_seconds = reply.value["duration_ms"].get<double>() / 1000.0;
    // Only a lower limit, with 0.2 s of slack, because the recording also contains the waits
    // before and after the speech.
    EXPECT_GT(recorded_seconds, spoken_seconds - 0.2);

    auto heard = requests_to(c.speech_path);
    ASSERT_EQ(heard.size(), 1u);
    std::optional<testing::WavSummary> wav;
    if (c.speech_path == "/api/transcribe") {
        const std::string audio = Json::parse(heard[0].body)["audio"].get<std::string>();
        // Base64 turns 3 bytes into 4 characters, so this is the full decoded size before padding
        // is taken off.
        std::string decoded(audio.size() / 4 * 3, '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(audio.data()),
                                static_cast<int>(audio.size()));
        ASSERT_GE(n, 0);
        // `EVP_DecodeBlock` counts padding as zero bytes. "TQ==" decodes to 3 bytes, of which 2
        // are padding, so 1 is kept; otherwise stray zeros would follow the WAV data.
        decoded.resize(static_cast<std::size_t>(n) - (audio.ends_with("==")  ? 2
                                                      : audio.ends_with("=") ? 1
                                                                             : 0));
        wav = testing::summarize_wav(decoded);
    } else {
        wav = received_wav(heard[0]);
    }
    ASSERT_TRUE(wav) << "not a WAV";
    EXPECT_EQ(wav->sample_rate, 16000u);
    EXPECT_EQ(wav->channels, 1u);
    EXPECT_EQ(wav->bits, 16u);
    EXPECT_GT(static_cast<double>(wav->samples) / 16000, spoken_seconds - 0.2);
    // A silent recording could have the right format and length, so loudness is checked too.
    EXPECT_GT(wav->rms, 0.01) << "the recording is silent";

    if (c.clipboard) {
        auto chats = requests_to("/openai/v1/chat/completions");
        ASSERT_EQ(chats.size(), 1u);
        EXPECT_NE(user_prompt(chats[0]).find(*c.clipboard), std::string::npos);
    }

    // Only the built-in command replies in this form. An empty `held()` shows that each pressed
    // key was let go, so no modifier stays down in the user's window.
    if (c.text.starts_with("[Command: ")) {
        EXPECT_EQ(keys_.events.size(), 4u);  // the command's keys went to the focused window
        EXPECT_TRUE(keys_.held().empty());
    }

    auto rows = history();
    // Commands leave no trace in the history and send no events; a dictation stores one row and
    // then reports both events in this order.
    if (c.was_command) {
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(event_names().empty());
    } else {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].raw_text, c.transcript);
        EXPECT_EQ(rows[0].processed_text, c.text);
        EXPECT_EQ(rows[0].context, "Notes");
        EXPECT_EQ(event_names(), (std::vector<std::string>{"history-updated", "latency-report"}));
    }
}

// Each row takes a different road: three speech services, clean-up by the model, clean-up by rules
// after a 503, a command that rewrites the clipboard, and one that presses keys. The row's name
// becomes the test name, so it must be unique.
INSTANTIATE_TEST_SUITE_P(
    Roads, EndToEnd,
    ::testing::Values(Case{"Groq",
                           "The meeting moves to Thursday afternoon.",
                           "The meeting moves to Thursday afternoon.",
                           TranscriptionMode::CloudGroq,
                           "gsk_e2e",
                           "",
                           false,
                           {},
                           "/openai/v1/audio/transcriptions",
                           "The meeting moves to Thursday afternoon."},
                      Case{"Deepgram",
                           "Please book a table for four.",
                           "Please book a table for four.",
                           TranscriptionMode::CloudDeepgram,
                           "",
                           "dg_e2e",
                           false,
                           {},
                           "/v1/listen",
                           "Please book a table for four."},
                      Case{"ServiceWithoutOwnKey",
                           "Remind me to call the bank.",
                           "Remind me to call the bank.",
                           TranscriptionMode::CloudGroq,
                           "",
                           "",
                           true,
                           {FakeReply::text(500, "not asked")},
                           "/api/transcribe",
                           "Remind me to call the bank."},
                      Case{"LanguageModelCleanUp",
                           "Um, so the report is, uh, done.",
                           "um so the report is uh done",
                           TranscriptionMode::CloudGroq,
                           "gsk_e2e",
                           "",
                           true,
                           {FakeReply::json(200, chat_reply("The report is done."))},
                           "/openai/v1/audio/transcriptions",
                           "The report is done."},
                      Case{"LanguageModelFailsSoRulesCleanUp",
                           "Um, the report is done",
                           "um the report is done",
                           TranscriptionMode::CloudGroq,
                           "gsk_e2e",
                           "",
                           true,
                           {FakeReply::text(503, "overloaded")},
                           "/openai/v1/audio/transcriptions",
                           "The report is done."},
                      Case{"AiCommand",
                           "Make this formal.",
                           "make this formal",
                           TranscriptionMode::CloudGroq,
                           "gsk_e2e",
                           "",
                           false,
                           {FakeReply::json(200, chat_reply("Could you kindly send the report?"))},
                           "/openai/v1/audio/transcriptions",
                           "Could you kindly send the report?",
                           true,
                           "can u send the report"},
                      Case{"BuiltInCommand",
                           "Select all.",
                           "Select all.",
                           TranscriptionMode::CloudGroq,
                           "gsk_e2e",
                           "",
                           false,
                           {},
                           "/openai/v1/audio/transcriptions",
                           "[Command: Select All]",
                           true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zonvo
