// The microphone commands as the front-end calls them, against the real daemon.
#include <gtest/gtest.h>

#include "audio/wav.h"
#include "eventually.h"
#include "pulse_environment.h"
#include "recording_commands_fixture.h"

namespace zonvo {
namespace {

using testing::PipeSource;
using testing::PulseEnvironment;
using testing::RecordingCommandsTest;

TEST_F(RecordingCommandsTest, DevicesAndAvailability) {
    auto& server = PulseEnvironment::get().server();
    // Exact matches, so no source of an earlier test may still be loaded in the shared server.
    EXPECT_EQ(call("get_audio_devices").json, "[]");
    EXPECT_EQ(call("check_microphone_available").json, "false");

    PipeSource a(server, "cmd_a", "Built-in Mic", 16000, 1);
    PipeSource b(server, "cmd_b", "Podcast Mic (Pro)", 48000, 2);
    auto devices = call("get_audio_devices");
    ASSERT_TRUE(devices.ok);
    // The id is the source's description, not its server name such as cmd_a, which is why the
    // tests select microphones by description.
    EXPECT_EQ(devices.json,
              R"j([{"id":"Built-in Mic","name":"Built-in Mic"},{"id":"Podcast Mic (Pro)","name":"Podcast Mic (Pro)"}])j");
    EXPECT_EQ(call("check_microphone_available").json, "true");
}

TEST_F(RecordingCommandsTest, SelectedMicrophoneIsStoredAndRead) {
    EXPECT_EQ(call("get_selected_microphone").json, "null");
    EXPECT_EQ(call("set_selected_microphone", R"({"deviceId": "Mic 48k Stereo"})").json, "null");
    EXPECT_EQ(call("get_selected_microphone").json, R"("Mic 48k Stereo")");
    // Left out is the same as null.
    EXPECT_EQ(call("set_selected_microphone").json, "null");
    EXPECT_EQ(call("get_selected_microphone").json, "null");

    auto wrong_type = call("set_selected_microphone", R"({"deviceId": 5})");
    EXPECT_FALSE(wrong_type.ok);
    // The error text travels in the json field with ok false; only this phrase of it is checked.
    EXPECT_NE(wrong_type.json.find("invalid type: "), std::string::npos) << wrong_type.json;

    // A value of another type written by someone else counts as no choice.
    auto store = settings_store(app_);
    ASSERT_TRUE(store);
    (*store)->set("selected_microphone", Json(42));
    EXPECT_EQ(call("get_selected_microphone").json, "null");
}

TEST_F(RecordingCommandsTest, StartRecordingUsesTheChosenMicrophoneAndRefusesASecondStart) {
    auto& env = PulseEnvironment::get();
    // With two sources present, a reader on the chosen one shows that the stored name was used.
    PipeSource other(env.server(), "other", "Other Mic", 16000, 1);
    PipeSource chosen(env.server(), "chosen", "Chosen Mic", 44100, 2);
    call("set_selected_microphone", R"({"deviceId": "Chosen Mic"})");

    focus("draft.txt - Editor");
    auto first = call("start_recording");
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.json, "null");
    ASSERT_TRUE(chosen.wait_for_reader());

    EXPECT_EQ(captured_title(), "draft.txt - Editor");

    focus("Inbox - Mail");
    auto second = call("start_recording");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.json, R"({"message":"Already recording","kind":"already_recording"})");
    auto errors = recording_errors();
    // Exactly one event: the first start reported nothing and the refused one reported once, with
    // wording of its own beside the reply's.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(to_json_text(errors[0].payload),
              R"({"type":"already_recording","message":"A recording is already in progress."})");
    // The context is taken again even though nothing new started.
    EXPECT_EQ(captured_title(), "Inbox - Mail");

    chosen.feed(env.speech().pcm16(44100, 2));
    // Gives the last of the fed sound time to pass through the daemon before the stop ends the
    // recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto stopped = stop();
    ASSERT_TRUE(stopped) << stopped.error();
    // The WAV is 16 kHz mono with 2 bytes a sample, so 32000 bytes past the header mean more than
    // one second of sound, whatever the source's rate.
    EXPECT_GT(stopped->wav.size(), kWavHeaderSize + 32000u);
}

TEST_F(RecordingCommandsTest, AnUnknownMicrophoneFallsBackToTheDefault) {
    auto& env = PulseEnvironment::get();
    PipeSource fallback(env.server(), "fallback", "Default Mic", 16000, 1);
    PipeSource spare(env.server(), "spare", "Spare Mic", 16000, 1);
    // With a second source loaded, the default is set by hand so that the expected fallback does
    // not depend on which one the daemon would pick.
    testing::pactl({"set-default-source", "fallback"});
    call("set_selected_microphone", R"({"deviceId": "Unplugged Mic"})");

    EXPECT_EQ(call("start_recording").json, "null");
    ASSERT_TRUE(fallback.wait_for_reader());
    fallback.feed(env.speech().pcm16(16000, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto stopped = stop();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_GT(stopped->wav.size(), kWavHeaderSize + 32000u);
    // The fallback is silent: the stored name matches no source, yet no error event is sent.
    EXPECT_TRUE(recording_errors().empty());
}

TEST_F(RecordingCommandsTest, WithNoMicrophoneTheWindowsHearOfItAtOnceAndTheStopReportsIt) {
    focus("notes.md - Notes");
    // The start replies with success even though no source exists; the failure comes as an event,
    // which may arrive after the reply, hence the polling below.
    EXPECT_EQ(call("start_recording").json, "null");
    // Told while the key is still held, not first at its release.
    ASSERT_TRUE(
        testing::eventually([&] { return !recording_errors().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(
        to_json_text(recording_errors()[0].payload),
        R"({"type":"no_microphone","message":"No microphone found. Please connect a microphone and try again."})");
    auto stopped = stop();
    ASSERT_FALSE(stopped);
    // The recorder's own error text, unlike the event's, which is worded for the user.
    EXPECT_EQ(stopped.error(), "No input device available");
    EXPECT_EQ(captured_title(), "notes.md - Notes");
}

}  // namespace
}  // namespace zonvo
