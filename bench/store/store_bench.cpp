// The personal data store on a real encrypted database in a temporary home. Every store operation
// opens its own connection, and each opening derives the page key from the passphrase anew
// (SQLCipher's default key derivation), so the figures are dominated by that derivation; the
// opening alone is measured too, to tell the two apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "platform/secret_service.h"
#include "resident_memory.h"
#include "store/commands.h"
#include "store/database.h"
#include "store/dictionary.h"
#include "store/export_import.h"
#include "store/history.h"
#include "store/snippet_expansion.h"
#include "store/snippets.h"
#include "temp_home.h"

namespace zonvo {
namespace {

struct BenchApp {
    testing::TempHome home;
    AsyncRuntime runtime{1};
    SettingsService settings{&runtime};
    App app;
    BenchApp() {
        set_credential_backend(std::make_shared<InMemoryCredentialBackend>());
        app.runtime = &runtime;
        app.settings = &settings;
        (void)app.manage(std::make_unique<AppState>());
        if (auto created = initialize_database(app); !created) std::abort();
    }
    ~BenchApp() { set_credential_backend(nullptr); }

    // Test data goes in on one connection; only the measured operations pay for their openings.
    void fill(const std::string& sql_insert, int rows,
              const std::function<void(Statement&, int)>& bind) {
        auto db = open_app_database(app);
        if (!db || !db->execute("BEGIN")) std::abort();
        auto stmt = db->prepare(sql_insert);
        if (!stmt) std::abort();
        for (int i = 0; i < rows; ++i) {
            stmt->reset();
            bind(*stmt, i);
            if (!stmt->run()) std::abort();
        }
        if (!db->execute("COMMIT")) std::abort();
    }
};

std::string number(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", i);
    return text;
}

std::vector<Snippet> make_snippets() {
    std::vector<Snippet> out;
    for (int i = 0; i < 200; ++i) {
        out.push_back(Snippet{std::nullopt, "Shortcut " + number(i),
                              "expanded text number " + number(i), std::nullopt, std::nullopt});
    }
    return out;
}

// About 2,000 characters of dictation with ten triggers in it, in other letter case, and some
// text whose lower-casing is not plain ASCII.
std::string make_dictation() {
    std::string text;
    int k = 0;
    while (text.size() < 1900) {
        text += "Please send the quarterly numbers to the team before Friday, Ärger vermeiden. ";
        if (k < 10) text += "SHORTCUT " + number(k * 17) + " ";
        ++k;
    }
    return text.substr(0, 2000);
}

void BM_OpenDatabase(benchmark::State& state) {
    BenchApp bench;
    for (auto _ : state) {
        auto db = open_app_database(bench.app);
        benchmark::DoNotOptimize(db.has_value());
    }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InsertHistory1000(benchmark::State& state) {
    BenchApp bench;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto id = insert_history(bench.app,
                                     HistoryEntry{std::nullopt, "raw text " + number(i % 1000),
                                                  "processed text", "Chat", 1234, std::nullopt});
            if (!id) state.SkipWithError(id.error().text.c_str());
        }
    }
    state.counters["rows_per_s"] = benchmark::Counter(
        1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertHistory1000)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ListHistory1000(benchmark::State& state) {
    BenchApp bench;
    bench.fill(
        "INSERT INTO history (raw_text, processed_text, context, duration_ms) VALUES (?1, 'p', "
        "'Chat', 10)",
        1000, [](Statement& s, int i) { (void)s.bind_text(1, "raw " + number(i)); });
    for (auto _ : state) {
        auto rows = load_history(bench.app, 1000);
        if (!rows || rows->size() != 1000) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ListHistory1000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LoadDictionary1000(benchmark::State& state) {
    BenchApp bench;
    bench.fill("INSERT INTO dictionary (word, pronunciation, category) VALUES (?1, ?2, ?3)", 1000,
               [](Statement& s, int i) {
                   (void)s.bind_text(1, "Word" + number(i % 1000) + std::to_string(i));
                   (void)s.bind_text(2, "pronounced " + number(i % 1000));
                   (void)s.bind_text(3, i % 3 == 0 ? "People" : "General");
               });
    for (auto _ : state) {
        auto rows = load_dictionary(bench.app);
        if (!rows || rows->size() != 1000) state.SkipWithError("loading failed");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_LoadDictionary1000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The expansion itself, on snippets already in memory.
void BM_ExpandSnippets200Over2000Chars(benchmark::State& state) {
    const auto snippets = make_snippets();
    const std::string text = make_dictation();
    for (auto _ : state) {
        auto result = expand_snippets_with(snippets, text);
        if (!result.expanded) state.SkipWithError("nothing expanded");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ExpandSnippets200Over2000Chars)->Unit(benchmark::kMicrosecond);

// What a dictation pays: reading the snippets from the database, then expanding.
void BM_ExpandSnippetsFromDatabase(benchmark::State& state) {
    BenchApp bench;
    const auto snippets = make_snippets();
    bench.fill("INSERT INTO snippets (trigger, output, description) VALUES (?1, ?2, '')", 200,
               [&](Statement& s, int i) {
                   (void)s.bind_text(1, snippets[static_cast<std::size_t>(i)].trigger);
                   (void)s.bind_text(2, snippets[static_cast<std::size_t>(i)].output);
               });
    const std::string text = make_dictation();
    for (auto _ : state) {
        auto result = expand_snippets(bench.app, text);
        if (!result.expanded) state.SkipWithError("nothing expanded");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ExpandSnippetsFromDatabase)->Unit(benchmark::kMillisecond)->Iterations(10);

// A full dictionary's backup: 10,000 entries (and the settings), read, checked and written in one
// transaction. Each run starts from an empty dictionary.
// A backup as the app exports it, holding `words` as its dictionary.
Json backup_document(const Json& words) {
    return {{"version", "1.0"},
            {"exported_at", "2026-01-01T00:00:00+00:00"},
            {"settings",
             {{"hotkey", "CommandOrControl+`"},
              {"llm_processing", true},
              {"command_mode", true},
              {"recording_mode", "PushToTalk"},
              {"smart_formatting", true}}},
            {"dictionary", words},
            {"snippets", Json::array()}};
}

void BM_ImportTenThousandEntries(benchmark::State& state) {
    BenchApp bench;
    Json words = Json::array();
    for (int i = 0; i < 10000; ++i) {
        words.push_back({{"word", "Word" + std::to_string(i)},
                         {"pronunciation", "pronounced " + number(i % 1000)},
                         {"category", i % 3 == 0 ? "People" : "General"}});
    }
    Json document = backup_document(words);
    Json args = {{"jsonData", document.dump()}, {"includeSettings", false}};
    auto parsed = parse_args_json(args.dump());
    if (!parsed) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto db = open_app_database(bench.app);
            if (!db || !db->execute("DELETE FROM dictionary")) std::abort();
        }
        state.ResumeTiming();
        Invocation inv{"import_data", *parsed, bench.app, "main"};
        auto reply = import_data_command(inv);
        if (!reply || (*reply)["dictionary_imported"] != 10000) {
            const std::string why = reply ? reply->dump() : reply.error();
            std::fprintf(stderr, "import failed: %s\n", why.substr(0, 300).c_str());
            state.SkipWithError("import failed");
            break;
        }
    }
}
BENCHMARK(BM_ImportTenThousandEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

using bench::Resident;
using bench::reset_peak;
using bench::resident;

// The largest backups the app can write, the store full and every field at its limit, read and
// checked: the time, and the memory taken beyond the document's own text. Argument 6: every
// character a control character, written as \u00XX (the longest document); argument 4: every
// character four UTF-8 bytes (the most text to hold once read).
void BM_ReadLargestBackup(benchmark::State& state) {
    const bool escaped = state.range(0) == 6;
    ExportData data{"1.0",
                    "2026-01-01T00:00:00.123456789+00:00",
                    ExportSettings{"F5", false, false, "VoiceActivated", false},
                    {},
                    {}};
    auto text = [&](std::size_t chars, std::size_t tag) {
        std::string out;
        for (std::size_t i = 0; i < chars; ++i, tag /= 16) {
            const auto digit = static_cast<char>(tag % 16);
            out += escaped ? std::string(1, static_cast<char>(0x0e + digit))
                           : std::string("\xF0\x9F\x98") + static_cast<char>('\x80' + digit);
        }
        return out;
    };
    for (std::size_t i = 0; i < kMaxDictionaryEntries; ++i) {
        data.dictionary.push_back(DictionaryEntry{
            static_cast<std::int64_t>(i), text(kMaxWordChars, i), text(kMaxPronunciationChars, 0),
            text(kMaxCategoryChars, 0), "2026-01-01 00:00:00"});
    }
    for (std::size_t i = 0; i < kMaxSnippets; ++i) {
        data.snippets.push_back(Snippet{static_cast<std::int64_t>(i), text(kMaxTriggerChars, i),
                                        text(kMaxOutputChars, 0), text(kMaxDescriptionChars, 0),
                                        "2026-01-01 00:00:00"});
    }
    auto document = write_export_json(data);
    if (!document) std::abort();
    data = ExportData{};
    double extra = 0;
    for (auto _ : state) {
        reset_peak();
        const Resident before = resident();
        auto read = read_import(*document);
        if (!read) {
            state.SkipWithError(read.error().c_str());
            break;
        }
        extra = static_cast<double>(resident().peak - before.now);
    }
    state.counters["document_MB"] = static_cast<double>(document->size()) / 1e6;
    state.counters["peak_extra_MB"] = extra / 1e6;
}
BENCHMARK(BM_ReadLargestBackup)->Arg(6)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);
// What the window thread's other commands wait while a 10,000-entry import runs: a thread stands in
// for the window thread and runs the commands in the order they come, as the shell does; a setting
// is read every 5 ms until the import has replied. Routed through the app's command table, and
// through a copy of it with the import on the window thread, for the comparison.
class WindowThread {
  public:
    WindowThread() : thread_([this] { run(); }) {}
    ~WindowThread() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            if (!task) return;
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
};

void BM_CommandsDuringImport(benchmark::State& state, bool import_on_window_thread) {
    BenchApp bench;
    std::vector<CommandRow> table(command_table().begin(), command_table().end());
    for (auto& row : table) {
        if (row.name == "import_data" && import_on_window_thread) row.runs = Runs::Sync;
    }
    Json words = Json::array();
    for (int i = 0; i < 10000; ++i)
        words.push_back({{"word", "Word" + std::to_string(i)}, {"category", "General"}});
    Json document = backup_document(words);
    const std::string import_args =
        Json{{"jsonData", document.dump()}, {"includeSettings", false}}.dump();
    using Clock = std::chrono::steady_clock;
    std::vector<double> waits_ms;
    double worst_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto db = open_app_database(bench.app);
            if (!db || !db->execute("DELETE FROM dictionary")) std::abort();
        }
        state.ResumeTiming();
        WindowThread window;
        std::atomic<bool> imported = false;
        auto send = [&](const std::string& name, const std::string& args,
                        std::function<void(CommandReply)> reply) {
            window.post([&, name, args, reply = std::move(reply)] {
                auto parsed = parse_args_json(args);
                if (!parsed) std::abort();
                dispatch_command(bench.app, table, {name, std::move(*parsed), "main", reply});
            });
        };
        send("import_data", import_args, [&](CommandReply r) {
            if (!r.ok) std::fprintf(stderr, "import failed: %s\n", r.json.substr(0, 300).c_str());
            imported = true;
        });
        while (!imported) {
            auto answered = std::make_shared<std::promise<void>>();
            const auto sent = Clock::now();
            send("get_hotkey", "{}", [answered](CommandReply) { answered->set_value(); });
            answered->get_future().wait();
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            if (!imported) waits_ms.push_back(ms);
            worst_ms = std::max(worst_ms, ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::sort(waits_ms.begin(), waits_ms.end());
    state.counters["answers"] = static_cast<double>(waits_ms.size());
    if (!waits_ms.empty()) state.counters["median_wait_ms"] = waits_ms[waits_ms.size() / 2];
    state.counters["worst_wait_ms"] = worst_ms;
}
BENCHMARK_CAPTURE(BM_CommandsDuringImport, import_on_window_thread, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_CommandsDuringImport, as_the_app_runs_it, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace zonvo
