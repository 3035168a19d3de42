/*
 * Fixes the two texts that leave a transcription: the message for each kind of error and the JSON
 * of a finished result. Both are compared as exact strings, so key order, spacing and punctuation
 * are part of the contract.
 */
#include "transcription/transcription_result.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "transcription/transcription_error.h"

namespace zonvo {
namespace {

using Kind = TranscriptionErrorKind;

// The detail is normally added after a colon, but a missing API key ignores it and a missing model
// places it in the middle. An empty detail still leaves the colon and space, as in "Network error:
// ".
TEST(TranscriptionErrorText, ShowsEachVariantWithItsDetail) {
    const std::vector<std::pair<TranscriptionError, std::string>> cases = {
        {{Kind::NoApiKey, ""}, "No API key configured"},
        {{Kind::AuthenticationFailed, "Invalid API key: bad"},
         "Authentication failed: Invalid API key: bad"},
        {{Kind::RateLimitExceeded, "x"}, "Rate limit exceeded: x"},
        {{Kind::ModelNotDownloaded, "small"}, "Model 'small' not downloaded"},
        {{Kind::NetworkError, ""}, "Network error: "},
        {{Kind::TranscriptionFailed, "x"}, "Transcription failed: x"},
        {{Kind::InvalidAudio, "x"}, "Invalid audio: x"},
        {{Kind::ProviderNotAvailable, "x"}, "Provider not available: x"},
        {{Kind::WebSocketError, "x"}, "WebSocket error: x"},
        {{Kind::StreamingError, "x"}, "Streaming error: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(transcription_error_text(error), text);
}

// Fields not set here show their defaults: was_command is false and command_name is written as
// null, not left out.
TEST(TranscriptionResultJson, IsCompactWithTheEightKeysInOrder) {
    TranscriptionResult r;
    r.text = "say \"hi\"\nthen";
    r.raw_text = "raw";
    r.duration_ms = 1234;
    r.success = true;
    r.context = AppCategory::AIChat;
    r.should_inject = true;
    EXPECT_EQ(
        to_json_text(transcription_result_to_json(r)),
        R"({"text":"say \"hi\"\nthen","raw_text":"raw","duration_ms":1234,"success":true,)"
        R"("context":"AIChat","was_command":false,"command_name":null,"should_inject":true})");

    // The same object is reused, so the text and flags set above carry over into the second
    // string.
    r.was_command = true;
    r.command_name = "Select All";
    r.context = AppCategory::Email;
    // This is the largest 64-bit unsigned value. It must be written digit for digit, which a
    // detour through a double or a signed number would spoil.
    r.duration_ms = 18446744073709551615u;
    EXPECT_EQ(
        to_json_text(transcription_result_to_json(r)),
        R"({"text":"say \"hi\"\nthen","raw_text":"raw","duration_ms":18446744073709551615,"success":true,)"
        R"("context":"Email","was_command":true,"command_name":"Select All","should_inject":true})");
}

}  // namespace
}  // namespace zonvo
