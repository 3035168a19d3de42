/*
 * Builds the surroundings of one dictation and runs the app inside them. The constructor brings up
 * sound, microphone, recorded speech, the two fake services and the test window in that order; a
 * test then calls seed_settings(), start_app() and wait_for_shortcut() before it plays speech and
 * presses keys. The fake services are reached through environment variables, and the app through
 * the loopback client that start_app() connects. Set-up steps that fail throw std::runtime_error,
 * while wait_for_shortcut() reports a timeout as false.
 */
#include "dictation_rig.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace zonvo::testing {

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, which lets app_log() run before the app
// has written anything.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The handler keeps its own copy of the script, so it doesn't depend on the caller's object
// staying alive. Targets are matched by prefix, which lets a query string follow the path;
// anything else gets a 404 with a JSON error body.
FakeHandler groq_service(const GroqScript& script) {
    return [script](const RecordedRequest& request) {
        if (request.target.starts_with("/openai/v1/audio/transcriptions")) {
            // The delay holds back this reply alone; the chat completion below answers at once.
            std::this_thread::sleep_for(script.transcription_delay);
            return FakeReply::json(200, to_json_text(Json{{"text", script.transcript}}));
        }
        if (request.target.starts_with("/openai/v1/chat/completions")) {
            Json reply = {{"id", "chatcmpl-e2e"},
                          {"object", "chat.completion"},
                          {"choices", Json::array({Json{{"index", 0},
                                                        {"message", {{"role", "assistant"}, {"content", script.cleaned}}},
                                                        {"finish_reason", "stop"}}})}};
            return FakeReply::json(200, to_json_text(reply));
        }
        return FakeReply::json(404, R"({"error":{"message":"not found"}})");
    };
}

void run_or_throw(const std::vector<std::string>& argv) {
    if (run_quietly(argv) != 0) throw std::runtime_error("failed: " + argv[0] + " " + argv.back());
}

}  // namespace

FakeLiveScript live_script() {
    using namespace std::chrono_literals;
    FakeLiveScript script;
    script.key = kDeepgramKey;
    // Interim words as the speech comes in; the final text when the stream is closed, as the
    // service finalises at the end of the audio.
    script.messages = {after_audio(300ms, live_result("so the", false)),
                       after_audio(900ms, live_result("so the meeting moves", false)),
                       after_audio(1500ms, live_result("so the meeting moves to thursday", false)),
                       on_close(live_result(kLiveFinalText, true, true))};
    return script;
}

DictationRig::DictationRig(GroqScript script, FakeLiveScript live) : script_(std::move(script)) {
    pulse_.start();
    microphone_ = std::make_unique<PipeSource>(pulse_, "mic", "Test Microphone", 16000, 1);
    run_or_throw({"pactl", "set-default-source", "mic"});

    fs::path speech_dir = home_.root() / "speech";
    fs::create_directories(speech_dir);
    run_or_throw({"espeak-ng", "-w", (speech_dir / "speech.wav").string(),
                  "So the meeting moves to Thursday afternoon."});
    // Raw output has no WAV header, so the bytes can go into the pipe as they are. Rate, channels
    // and sample size must match the 16000 Hz mono source made above, or the speech would play at
    // the wrong speed or as noise.
    run_or_throw({"sox", (speech_dir / "speech.wav").string(), "-t", "raw", "-r", "16000", "-c", "1", "-e",
                  "signed", "-b", "16", (speech_dir / "speech.raw").string()});
    std::string pcm = read_text(speech_dir / "speech.raw");
    speech_.assign(pcm.begin(), pcm.end());

    // The first use makes the run's certificate authority and points ZONVO_CA_BUNDLE at it.
    groq_ = std::make_unique<FakeHttpsServer>(shared_test_ca(), groq_service(script_));
    // Both base URLs have to be in the environment before start_app() launches the app, and they
    // are known once the servers exist.
    setenv("ZONVO_GROQ_BASE_URL", groq_->base_url().c_str(), 1);
    deepgram_ = std::make_unique<FakeDeepgramLive>(shared_test_ca(), std::move(live));
    setenv("ZONVO_DEEPGRAM_BASE_URL", deepgram_->base_url().c_str(), 1);

    window_ = std::make_unique<TestWindow>();
}

DictationRig::~DictationRig() {
    // The client goes first, which ends its event stream while the app can still serve it. The app
    // stops next, before the window, microphone and sound daemon it uses are taken away.
    client_.reset();
    if (app_) app_->stop();
    window_.reset();
    microphone_.reset();
    pulse_.stop();
}

void DictationRig::seed_settings(const Json& settings) {
    fs::path dir = home_.root() / "data" / "com.zonvo.desktop";
    fs::create_directories(dir);
    // Replaces whatever the umask left with access for the owner alone (0700).
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "settings.json") << to_pretty_json_text(settings);
}

fs::path DictationRig::token_file() const { return pulse_.runtime_dir() / "com.zonvo.desktop.loopback.json"; }

void DictationRig::start_app(const std::vector<std::string>& argv, const std::vector<std::string>& events,
                             const std::string& label) {
    // A file left by an earlier start would satisfy wait_for_door() at once with an old address
    // and token.
    fs::remove(token_file());
    app_ = std::make_unique<ChildProcess>(argv, home_.root() / "app-output.log");
    auto door = wait_for_door(token_file(), label, std::chrono::seconds(30));
    if (!door) throw std::runtime_error(door.error() + "\n" + app_log());
    client_ = std::make_unique<LoopbackClient>(*door);
    for (const auto& event : events) {
        if (auto s = client_->listen(event); !s) throw std::runtime_error(s.error());
    }
}

// Gives -1 when no app was started or it was already stopped, since app_ is cleared here.
int DictationRig::stop_app() {
    client_.reset();
    int status = app_ ? app_->stop() : -1;
    app_.reset();
    return status;
}

std::string DictationRig::app_log() const {
    std::string text = read_text(home_.root() / "app-output.log");
    std::error_code ec;
    // With the error code, a missing state folder yields an empty walk instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(home_.root() / "state", ec)) {
        if (entry.is_regular_file() && entry.path().filename().string().starts_with("zonvo.log"))
            text += "\n--- " + entry.path().filename().string() + "\n" + read_text(entry.path());
    }
    return text;
}

bool DictationRig::wait_for_shortcut(const std::string& shortcut, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto registered = client_->invoke("plugin:global-shortcut|is_registered", Json{{"shortcut", shortcut}});
        // A failed call counts as not registered yet and is tried again until the deadline.
        if (registered && *registered == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::size_t DictationRig::transcriptions() const {
    std::size_t n = 0;
    for (const auto& request : groq_->requests())
        if (request.target.starts_with("/openai/v1/audio/transcriptions")) ++n;
    return n;
}

void key_down(const std::string& keys) { run_or_throw({"xdotool", "keydown", keys}); }
void key_up(const std::string& keys) { run_or_throw({"xdotool", "keyup", keys}); }

}  // namespace zonvo::testing
