#pragma once
// Everything a dictation needs around the real app, each part real where users have it: a private
// home, a PulseAudio daemon whose default source is a pipe fed with espeak-ng speech, a fake Groq
// service on loopback HTTPS, a fake of Deepgram's live endpoint on loopback TLS, a small X11 window of the test's own with the focus, and the app
// itself with its loopback door, watched by a client acting as the main window.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/json.h"
#include "fake_deepgram_live.h"
#include "fake_https_server.h"
#include "loopback_client.h"
#include "pulse_server.h"
#include "temp_home.h"
#include "test_window.h"

namespace zonvo::testing {

// What the fake Groq service answers, and what the paste must therefore be.
struct GroqScript {
    std::string transcript = " so the meeting moves to thursday afternoon";
    // The language model's clean-up of it.
    std::string cleaned = "The meeting moves to Thursday afternoon.";
    // How long the transcription takes, so that a test can see the page wait for it.
    std::chrono::milliseconds transcription_delay{0};
};

// The words of the speech as a live Deepgram stream reports them: interim results while it is
// heard, the final one when the stream is closed at the release.
inline constexpr const char* kDeepgramKey = "dg_e2eTestKeyForTheFakeService0123456789";
inline constexpr const char* kLiveFinalText = "So the meeting moves to Thursday afternoon.";
// What the rule-based clean-up makes of it: the filler word at the start goes.
inline constexpr const char* kLiveCleanedText = "The meeting moves to Thursday afternoon.";
FakeLiveScript live_script();

class DictationRig {
public:
    explicit DictationRig(GroqScript script = {}, FakeLiveScript live = live_script());
    ~DictationRig();

    // settings.json as the app will find it at start.
    void seed_settings(const Json& settings);
    // Starts the app (the given program and arguments), waits for its loopback door and connects
    // to it as `label`, listening to `events`.
    void start_app(const std::vector<std::string>& argv, const std::vector<std::string>& events,
                   const std::string& label = "main");
    int stop_app();
    // The running app's process id, or -1.
    pid_t app_pid() const { return app_ ? app_->pid() : -1; }
    // False once the app has ended, also by itself; stop_app() then gives its exit status.
    bool app_running() { return app_ && app_->running(); }
    // The text of the app's own log files and output.
    std::string app_log() const;

    // Where the running app's loopback door names its port and tokens.
    std::filesystem::path token_file() const;
    LoopbackClient& client() { return *client_; }
    PipeSource& microphone() { return *microphone_; }
    TestWindow& window() { return *window_; }
    FakeHttpsServer& groq() { return *groq_; }
    FakeDeepgramLive& deepgram() { return *deepgram_; }
    const GroqScript& script() const { return script_; }
    const std::filesystem::path& dir() const { return home_.root(); }
    // Speech of a few seconds, 16 kHz mono s16le, as the pipe source reads it.
    const std::vector<char>& speech() const { return speech_; }
    std::string monitor_source() const { return "speakers.monitor"; }

    // True once the page has registered the shortcut with the shell.
    bool wait_for_shortcut(const std::string& shortcut, std::chrono::milliseconds timeout);
    // Transcription requests the fake Groq service has had so far.
    std::size_t transcriptions() const;

private:
    TempHome home_;
    GroqScript script_;
    PulseServer pulse_;
    std::unique_ptr<PipeSource> microphone_;
    std::vector<char> speech_;
    std::unique_ptr<FakeHttpsServer> groq_;
    std::unique_ptr<FakeDeepgramLive> deepgram_;
    std::unique_ptr<TestWindow> window_;
    std::unique_ptr<ChildProcess> app_;
    std::unique_ptr<LoopbackClient> client_;
};

// Presses or releases keys on the X display as a person would (xdotool, XTest).
void key_down(const std::string& keys);
void key_up(const std::string& keys);

}  // namespace zonvo::testing
