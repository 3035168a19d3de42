// The pipeline's own time for one dictation, without the network and the speech engine: a
// 2,000-character transcript, 200 snippets and 1,000 dictionary entries in the real encrypted
// database of a temporary home.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/app.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "platform/secret_service.h"
#include "store/database.h"
#include "store/dictionary.h"
#include "store/history.h"
#include "store/snippet_expansion.h"
#include "store/snippets.h"
#include "temp_home.h"
#include "text/file_references.h"
#include "text/local_cleanup.h"
#include "text/smart_formatting.h"
#include "text/voice_commands.h"
#include "transcription/cleanup_prompt.h"
#include "transcription/cleanup_stage.h"
#include "transcription/dictation.h"
#include "transcription/llm_request.h"
#include "transcription/pipeline.h"

namespace zonvo {
namespace {

class QuietEvents : public EventSink {
  public:
    Status emit(std::string_view, const Json&) override { return ok(); }
};

struct World {
    testing::TempHome home;
    std::shared_ptr<InMemoryCredentialBackend> credentials =
        std::make_shared<InMemoryCredentialBackend>();
    AsyncRuntime runtime{1};
    SettingsService settings{&runtime};
    QuietEvents events;
    App app;
    std::string transcript;

    World() {
        set_credential_backend(credentials);
        app.runtime = &runtime;
        app.settings = &settings;
        app.events = &events;
        (void)app.manage(std::make_unique<AppState>());
        (void)initialize_database(app);
        for (int i = 0; i < 1000; ++i) {
            (void)insert_dictionary_entry(
                app, DictionaryEntry{std::nullopt, "Term" + std::to_string(i),
                                     i % 3 == 0 ? std::optional<std::string>("tirm") : std::nullopt,
                                     "cat" + std::to_string(i % 7), std::nullopt});
        }
        for (int i = 0; i < 200; ++i) {
            (void)insert_snippet(
                app, Snippet{std::nullopt, "trigger phrase " + std::to_string(i),
                             "The expanded output of snippet number " + std::to_string(i) + ".",
                             std::nullopt, std::nullopt});
        }
        const std::string sentence =
            "um so we should basically move the meeting to thursday trigger phrase 7 you know ";
        while (transcript.size() < 2000) transcript += sentence;
        transcript.resize(2000);
    }
    ~World() {
        runtime.shutdown();
        set_credential_backend(nullptr);
    }
};

World& world() {
    static World w;
    return w;
}

Dictation dictation(TranscriptionMode mode, std::string groq_key) {
    Dictation d;
    d.start = std::chrono::steady_clock::now();
    d.context.category = AppCategory::Chat;
    d.mode = mode;
    d.groq_key = std::move(groq_key);
    return d;
}

// Everything after the transcript with the rule-based clean-up: command detection (custom
// commands read from the database), clean-up, snippet expansion, formatting, the history row and
// both events.
void BM_AfterTranscriptionWithRules(benchmark::State& state) {
    World& w = world();
    const Dictation d = dictation(TranscriptionMode::CloudGroq, "");
    for (auto _ : state) {
        auto result = finish_dictation(w.app, d, w.transcript);
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_AfterTranscriptionWithRules)->Unit(benchmark::kMillisecond);

// What the language-model road adds before its request: reading the dictionary and the snippets,
// building the prompt, neutralising it and writing the request body.
void BM_LanguageModelRequestPreparation(benchmark::State& state) {
    World& w = world();
    AppContext context;
    context.category = AppCategory::Chat;
    for (auto _ : state) {
        std::string prompt =
            build_language_model_prompt(w.transcript, context, build_prompt_extras(w.app));
        std::string body = chat_request_body(neutralize_prompt_tokens(prompt));
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_LanguageModelRequestPreparation)->Unit(benchmark::kMillisecond);

// The same stages on data already in memory: what the pipeline itself costs once the database has
// answered (every database operation opens its own keyed connection, measured separately below).
class NoKeys : public KeySender {
  public:
    Status press(const Key&) override { return ok(); }
    Status release(const Key&) override { return ok(); }
};

void BM_StagesWithoutTheDatabase(benchmark::State& state) {
    World& w = world();
    auto snippets = load_snippets(w.app).value_or(std::vector<Snippet>{});
    auto dictionary = load_dictionary(w.app).value_or(std::vector<DictionaryEntry>{});
    std::vector<DictionaryWord> words;
    for (const auto& e : dictionary) words.push_back({e.word, e.pronunciation});
    std::vector<std::string_view> triggers;
    for (const auto& s : snippets) triggers.push_back(s.trigger);
    NoKeys keys;
    AppContext context;
    context.category = AppCategory::Chat;
    for (auto _ : state) {
        const std::string raw(cut_at_character_boundary(w.transcript, kMaxRawTextBytes));
        auto command = detect_voice_command(keys, raw, {});
        // Both clean-up roads: the prompt the model would get, and the rules.
        std::string body = chat_request_body(neutralize_prompt_tokens(
            build_language_model_prompt(raw, context, format_prompt_extras(words, triggers))));
        std::string cleaned = format_file_references(local_cleanup(raw));
        std::string expanded = expand_snippets_with(snippets, cleaned).text;
        auto formatted =
            apply_smart_formatting(expanded, SmartFormatOptions{true, true, true},
                                   SurroundingText{std::nullopt, std::nullopt, true, true});
        Json reply = latency_report_to_json(LatencyReport{});
        benchmark::DoNotOptimize(command);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(formatted);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_StagesWithoutTheDatabase)->Unit(benchmark::kMillisecond);

// The parts on their own, to see where the time goes.
void BM_SnippetExpansion(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(expand_snippets(w.app, w.transcript));
}
BENCHMARK(BM_SnippetExpansion)->Unit(benchmark::kMillisecond);

void BM_PromptExtrasFromTheDatabase(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(build_prompt_extras(w.app));
}
BENCHMARK(BM_PromptExtrasFromTheDatabase)->Unit(benchmark::kMillisecond);

void BM_HistoryRowWrite(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        HistoryEntry entry;
        entry.raw_text = w.transcript;
        entry.processed_text = w.transcript;
        entry.context = "Chat";
        entry.duration_ms = 1000;
        benchmark::DoNotOptimize(insert_history(w.app, std::move(entry)));
    }
}
BENCHMARK(BM_HistoryRowWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zonvo

BENCHMARK_MAIN();
