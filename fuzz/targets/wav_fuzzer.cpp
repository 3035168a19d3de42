// The WAV reader on any bytes: a header it accepts, and every sample it then reads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transcription/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto wav = zonvo::parse_wav(std::span<const std::uint8_t>(data, size));
    if (!wav) return 0;
    if (wav->data.data() < data || wav->data.data() + wav->data.size() > data + size) {
        __builtin_trap();
    }
    auto samples = zonvo::read_wav_samples(*wav);
    if (samples.size() > wav->declared_samples) __builtin_trap();
    return 0;
}
