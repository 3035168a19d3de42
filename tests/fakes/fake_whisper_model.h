#pragma once
// Writes a whisper.cpp model file in the ggml format with the real layout (hyper-parameters, mel
// filters, vocabulary, every encoder and decoder tensor) but small dimensions and seeded random
// weights, so the real loader and the real decoding run in tests. The encoder is random; the
// decoder is wired so that whatever it hears it says a fixed run of made-up words and then ends,
// the way a real model ends a short dictation (no temperature fallbacks, a few dozen decoder
// steps).
#include <cstdint>
#include <filesystem>
#include <string>

namespace zonvo::testing {

enum class FakeWeightType : std::uint8_t { F32, F16, Q5_1 };

struct FakeWhisperModelSpec {
    int n_state = 64;  // a multiple of 32 for Q5_1
    int n_head = 2;
    int n_audio_layer = 1;
    int n_text_layer = 1;
    int n_audio_ctx = 1500;  // 30 s windows, as the real models
    int n_text_ctx = 448;
    FakeWeightType weights = FakeWeightType::Q5_1;
    std::uint32_t seed = 1;
    int spoken_tokens = 12;  // words said before the end-of-text token
};

// The dimensions of the real tiny English model (about 31 MB as Q5_1).
FakeWhisperModelSpec tiny_like_model_spec();

// What a model written with the spec says for any audio of a second or more.
std::string fake_model_transcript(const FakeWhisperModelSpec& spec = {});

// Returns an empty text on success, else what failed.
std::string write_fake_whisper_model(const std::filesystem::path& path,
                                     const FakeWhisperModelSpec& spec = {});

}  // namespace zonvo::testing
