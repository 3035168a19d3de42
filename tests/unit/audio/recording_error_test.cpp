/*
 * Checks how the text of a recording failure becomes typed JSON: classify_recording_error picks a
 * type from phrases in the text, and recording_error_json adds the message for it. The first test
 * uses fixed texts, the second the ones pulse_error_text produces, so rewording either side in a
 * way that breaks the match fails here.
 */
#include <gtest/gtest.h>

#include <pulse/def.h>

#include "audio/recording_error.h"
#include "platform/audio_capture.h"

namespace zonvo {
namespace {

TEST(ClassifyRecordingError, FirstMatchingRowDecides) {
    // Some rows pin order and spelling. "not found and busy" holds the phrases of two types and
    // the missing device wins; "no access" is a denied permission while "Access" is unknown, so
    // case counts. A missing device name is written as "Unknown", and a text that matches nothing
    // is kept whole in the message.
    const struct {
        const char* error;
        std::optional<std::string> device;
        const char* json;
    } cases[] = {
        {"No input device available", std::nullopt,
         R"({"type":"no_microphone","message":"No microphone found. Please connect a microphone and try again."})"},
        {"Device not found", std::string("USB Mic"),
         R"({"type":"microphone_not_found","device_name":"USB Mic","message":"Selected microphone 'USB Mic' is no longer available. Using system default."})"},
        {"Device not found", std::nullopt,
         R"({"type":"microphone_not_found","device_name":"Unknown","message":"Selected microphone 'Unknown' is no longer available. Using system default."})"},
        {"not found and busy", std::nullopt,
         R"({"type":"microphone_not_found","device_name":"Unknown","message":"Selected microphone 'Unknown' is no longer available. Using system default."})"},
        {"Already recording", std::string("USB Mic"),
         R"({"type":"already_recording","message":"A recording is already in progress."})"},
        {"Permission denied", std::nullopt,
         R"({"type":"permission_denied","message":"Microphone access denied. Please allow microphone access in system settings."})"},
        {"no access to the device", std::nullopt,
         R"({"type":"permission_denied","message":"Microphone access denied. Please allow microphone access in system settings."})"},
        {"Access to the device", std::nullopt,
         R"({"type":"unknown","message":"Recording failed: Access to the device"})"},
        {"device in use", std::nullopt,
         R"({"type":"microphone_busy","message":"Microphone is in use by another application. Please close other apps using the microphone."})"},
        {"exclusive mode", std::nullopt,
         R"({"type":"microphone_busy","message":"Microphone is in use by another application. Please close other apps using the microphone."})"},
        {"sending on a closed channel", std::nullopt,
         R"({"type":"unknown","message":"Recording failed: sending on a closed channel"})"},
    };
    for (const auto& c : cases) {
        auto classified = classify_recording_error(c.error, c.device);
        // The comparison is on text, so the order of the keys counts as well: type, then
        // device_name where there is one, then message.
        EXPECT_EQ(to_json_text(recording_error_json(classified)), c.json) << c.error;
    }
}

// The sound server's failures must read as the kind of failure they are.
TEST(ClassifyRecordingError, SoundServerFailuresReachTheirType) {
    const struct {
        int code;
        const char* type;
    } cases[] = {
        {PA_ERR_NOENTITY, "microphone_not_found"},
        {PA_ERR_ACCESS, "permission_denied"},
        {PA_ERR_AUTHKEY, "permission_denied"},
        {PA_ERR_BUSY, "microphone_busy"},
        {PA_ERR_CONNECTIONREFUSED, "unknown"},
    };
    for (const auto& c : cases) {
        // The recorder puts this same prefix on a stream it cannot build. It must not match a row
        // by itself, or the refused connection would no longer come out as unknown.
        std::string text = "Failed to build stream: " + pulse_error_text(c.code);
        EXPECT_EQ(recording_error_json(classify_recording_error(text, std::nullopt))["type"], c.type) << text;
    }
    EXPECT_EQ(pulse_error_text(PA_ERR_KILLED),
              "The requested device is no longer available. For example, it has been unplugged.");
}

}  // namespace
}  // namespace zonvo
