#pragma once
// What the cloud transcription clients share besides the HTTP client.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transcription/transcription_error.h"

namespace zonvo {

inline constexpr std::size_t kMaxUploadBytes = 104'857'600;  // 100 MiB
inline constexpr std::chrono::milliseconds kTranscriptionRequestTimeout{30'000};
inline constexpr std::chrono::milliseconds kLanguageModelRequestTimeout{15'000};

// InvalidAudio "Audio data too large (N MB). Maximum allowed is 100 MB." for the size in bytes.
TranscriptionError audio_too_large(std::size_t size);

// A key can only travel in a header when it holds no control characters (a line break would
// start a header of the sender's choosing).
bool fits_in_header(std::string_view key);

inline std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool is_success_status(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace zonvo
