// The voice-activity model is part of the program: its bytes are assembled into read-only data, so
// no file has to be found at run time. ZONVO_SILERO_MODEL names the pinned model file at build
// time.
#include <cstddef>
#include <span>

#include "audio/speech_detector.h"

__asm__(
    ".pushsection .rodata\n"
    ".balign 64\n"
    ".globl zonvo_silero_model_begin, zonvo_silero_model_end\n"
    ".hidden zonvo_silero_model_begin, zonvo_silero_model_end\n"
    "zonvo_silero_model_begin:\n"
    ".incbin \"" ZONVO_SILERO_MODEL
    "\"\n"
    "zonvo_silero_model_end:\n"
    ".popsection\n");

extern "C" __attribute__((visibility("hidden"))) const std::byte zonvo_silero_model_begin[];
extern "C" __attribute__((visibility("hidden"))) const std::byte zonvo_silero_model_end[];

namespace zonvo {

std::span<const std::byte> silero_model_bytes() {
    return {zonvo_silero_model_begin,
            static_cast<std::size_t>(zonvo_silero_model_end - zonvo_silero_model_begin)};
}

}  // namespace zonvo
