/*
 * Builds the error for an oversized upload and tests whether a key can go into a header.
 */
#include "transcription/cloud_request.h"

namespace zonvo {

TranscriptionError audio_too_large(std::size_t size) {
    return {TranscriptionErrorKind::InvalidAudio,
            "Audio data too large (" + std::to_string(size / 1'048'576) +
                " MB). Maximum allowed is " + std::to_string(kMaxUploadBytes / 1'048'576) + " MB."};
}

bool fits_in_header(std::string_view key) {
    // Unsigned, so bytes from 0x80 up pass instead of comparing as negative.
    for (unsigned char c : key) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

}  // namespace zonvo
