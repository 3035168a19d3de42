/*
 * Runs recording commands in-process: call() parses JSON arguments, dispatches them as "minibar"
 * and returns the reply. SetUp installs the PulseAudio capture and points the app at the members
 * before it adds the AppState, which holds the recorder and the captured window context. Tests
 * steer the input with focus() and read back what happened through emitted() and captured_title().
 * stop() and TearDown go straight to the recorder instead of through a command.
 */
#pragma once
// The recording commands as the front-end calls them, through the dispatcher and the command
// table, with the real daemon behind the capture layer and a headless shell recording events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_table.h"
#include "audio/capture_service.h"
#include "audio/commands.h"
#include "audio/recorder.h"
#include "core/runtime.h"
#include "fake_desktop.h"
#include "platform/desktop.h"
#include "shell/headless_shell.h"

namespace zonvo::testing {

class RecordingCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_audio_capture(make_pulse_audio_capture());
        desktop_.foreground = &foreground_;
        app_.desktop = &desktop_;
        app_.events = &shell_;
        app_.runtime = &runtime_;
        app_.settings = &settings_;
        ASSERT_TRUE(app_.manage(std::make_unique<AppState>()));
        // Each test starts without a stored choice.
        ASSERT_TRUE(call("set_selected_microphone", R"({"deviceId": null})").ok);
    }
    void TearDown() override {
        // A test that ends early on a failed ASSERT can leave its recording running; command_tx is
        // what tells, and the result is dropped.
        auto recorder = app_.state().recorder.lock();
        if (recorder->command_tx) (void)stop_recorder(*recorder);
    }

    CommandReply call(const std::string& name, const std::string& args = "{}") {
        auto parsed = parse_args_json(args);
        EXPECT_TRUE(parsed);
        // The callback writes into this local, so a command called here has to answer before
        // dispatch_command returns.
        CommandReply reply;
        bool routed =
            dispatch_command(app_, command_table(),
                             CommandRequest{name, std::move(*parsed), "minibar",
                                            [&](CommandReply r) { reply = std::move(r); }});
        EXPECT_TRUE(routed) << name;
        return reply;
    }

    Result<StoppedRecording> stop() {
        auto recorder = app_.state().recorder.lock();
        return stop_recorder(*recorder);
    }

    std::vector<HeadlessShell::Emitted> emitted(const std::string& event) {
        std::vector<HeadlessShell::Emitted> out;
        for (auto& e : shell_.emitted()) {
            if (e.event == event) out.push_back(e);
        }
        return out;
    }
    std::vector<HeadlessShell::Emitted> recording_errors() { return emitted("recording-error"); }

    void focus(const std::string& title) {
        foreground_.window = ForegroundWindow{title, "/usr/bin/gedit"};
    }
    std::string captured_title() { return app_.state().app_context.lock()->window_title; }

    FakeForegroundWindow foreground_;
    Desktop desktop_;
    HeadlessShell shell_;
    AsyncRuntime runtime_{1};
    SettingsService settings_{&runtime_};
    // Declared last, so it is destroyed first, while the members it points to still exist.
    App app_;
};

}  // namespace zonvo::testing
