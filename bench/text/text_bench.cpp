// Throughput of the per-dictation text steps on 2,000-character transcripts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/file_references.h"
#include "text/local_cleanup.h"
#include "text/voice_commands.h"

namespace {

// Appends whole sentences until the text holds at least 2,000 bytes, then cuts it to exactly
// 2,000, so the last sentence usually breaks off midway. The sentence must not be empty, or the
// loop would never end.
std::string transcript_of(std::string_view sentence) {
    std::string text;
    while (text.size() < 2000) text += sentence;
    text.resize(2000);
    return text;
}

const std::string kSpoken = transcript_of(
    "um so I think uh we should, you know, basically ship the the release on Tuesday, I mean Wednesday, "
    "and honestly the error handling looks fine. ");
const std::string kChatPanel = transcript_of(
    "please look at main dot rs and at file Config dot json, then compare it with at the parser dot ts. ");

// Reports success for every key without sending one, so detection can run repeatedly without
// typing into the desktop.
class NoKeys : public zonvo::KeySender {
public:
    zonvo::Status press(const zonvo::Key&) override { return zonvo::ok(); }
    zonvo::Status release(const zonvo::Key&) override { return zonvo::ok(); }
};

void local_cleanup(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zonvo::local_cleanup(kSpoken));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSpoken.size()));
}
BENCHMARK(local_cleanup)->Unit(benchmark::kMicrosecond);

void detect_voice_command(benchmark::State& state) {
    NoKeys keys;
    std::vector<zonvo::CustomCommand> customs;
    // Built before the timed loop, so only detection is measured. None of these triggers, "custom
    // trigger 0" to "custom trigger 19", occurs in kSpoken.
    for (int i = 0; i < 20; ++i) {
        customs.push_back({std::nullopt, "custom trigger " + std::to_string(i), "fixgrammar", std::nullopt,
                           std::nullopt, true, std::nullopt});
    }
    for (auto _ : state) benchmark::DoNotOptimize(zonvo::detect_voice_command(keys, kSpoken, customs));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSpoken.size()));
}
BENCHMARK(detect_voice_command)->Unit(benchmark::kMicrosecond);

// 2k, 20k and 200k characters: the time per character should stay the same.
void format_file_references(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // kChatPanel is already 2,000 bytes long, so the three sizes take exactly 1, 10 and 100
    // copies; the resize below cuts only for a size that is not a multiple of 2,000.
    std::string text;
    while (text.size() < size) text += kChatPanel;
    text.resize(size);
    for (auto _ : state) benchmark::DoNotOptimize(zonvo::format_file_references(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // Complexity() on the registration fits the times of the three sizes against this N, so it
    // must be the text length.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(format_file_references)->Unit(benchmark::kMicrosecond)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Complexity();

}  // namespace
