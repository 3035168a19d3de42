// Imports of the largest documents the import takes, hostile and genuine, through the road a page's
// request travels: the bridge reads the invoke message, the dispatcher routes it to the import on
// the async runtime, and the import reads, checks and writes. Reported per document: the resident
// memory at its peak above what the process held before the request arrived (the request's own
// text included, as the door holds it), and the time from the request to its reply.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "import_messages.h"
#include "platform/secret_service.h"
#include "resident_memory.h"
#include "shell/bridge_hub.h"
#include "store/database.h"
#include "store/export_import.h"
#include "temp_home.h"

namespace zonvo {
namespace {

struct BenchApp {
    testing::TempHome home;
    AsyncRuntime runtime{2};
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
};

using bench::reset_peak;
using bench::resident;

struct Outcome {
    bool read = false;  // the bridge took the request
    bool ok = false;
    std::string reply;
};

// Sends the message as a window's request and waits for its reply; the text is let go once the
// bridge has read it, as the door does.
Outcome invoke(BenchApp& bench, std::string message, double& seconds, double& peak_extra_mb,
               std::size_t before) {
    std::promise<std::string> replied;
    BridgeHub hub(bench.app, [&](CommandRequest request) {
        return dispatch_command(bench.app, command_table(), std::move(request));
    });
    const auto start = std::chrono::steady_clock::now();
    const bool read = hub.invoke(PageRef{"main", Door::Test}, message,
                                 [&](std::string reply) { replied.set_value(std::move(reply)); });
    std::string().swap(message);
    Outcome out;
    if (!read) return out;
    out.read = true;
    std::string reply = replied.get_future().get();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak_extra_mb = static_cast<double>(resident().peak - before) / 1e6;
    Json parsed = Json::parse(reply);
    out.ok = parsed.value("ok", false);
    out.reply = out.ok ? parsed["value"].dump() : parsed["error"].get<std::string>();
    return out;
}

// `refusal`: how the reply's error must begin; empty when the document must import.
void run_import(benchmark::State& state, const std::function<std::string()>& make_message,
                std::string_view refusal) {
    BenchApp bench;
    double seconds = 0;
    double peak_extra_mb = 0;
    Outcome outcome;
    for (auto _ : state) {
        std::string message = make_message();
        reset_peak();
        // What the process held before the request's text arrived.
        const std::size_t before = resident().now - message.size();
        outcome = invoke(bench, std::move(message), seconds, peak_extra_mb, before);
        state.SetIterationTime(seconds);
    }
    if (!outcome.read) {
        state.SkipWithError("the bridge did not take the request");
        return;
    }
    const bool expected = refusal.empty() ? outcome.ok
                                          : !outcome.ok && outcome.reply.starts_with(refusal);
    if (!expected) {
        state.SkipWithError(("unexpected reply: " + outcome.reply.substr(0, 200)).c_str());
        return;
    }
    state.counters["peak_extra_MB"] = peak_extra_mb;
    state.counters["reply_s"] = seconds;
    state.SetLabel(outcome.reply.substr(0, 100));
}

constexpr std::size_t kHostileBytes = 120'000'000;

void BM_ImportDictionaryOfZeros(benchmark::State& state) {
    run_import(
        state,
        [] {
            return testing::import_message(kHostileBytes, [](std::string& out, std::size_t bytes) {
                testing::append_repeated(out, bytes, "0");
            });
        },
        "Invalid import file");
}
BENCHMARK(BM_ImportDictionaryOfZeros)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_ImportDictionaryOfEmptyRecords(benchmark::State& state) {
    run_import(
        state,
        [] {
            return testing::import_message(kHostileBytes, [](std::string& out, std::size_t bytes) {
                testing::append_repeated(out, bytes, "{}");
            });
        },
        "Invalid import file");
}
BENCHMARK(BM_ImportDictionaryOfEmptyRecords)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_ImportDictionaryOfOneString(benchmark::State& state) {
    run_import(
        state, [] { return testing::import_message(kHostileBytes, testing::append_one_string); },
        "Invalid import file");
}
BENCHMARK(BM_ImportDictionaryOfOneString)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_ImportOneByteOverTheLimit(benchmark::State& state) {
    run_import(
        state,
        [] {
            return testing::import_message(kMaxImportBytes + 1,
                                           [](std::string& out, std::size_t bytes) {
                                               testing::append_repeated(out, bytes, "{}");
                                           });
        },
        "Import file too large");
}
BENCHMARK(BM_ImportOneByteOverTheLimit)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The largest backup the app can write: the store full, every field at its limit and every
// character one JSON writes as \u00XX. It must import whole.
std::string largest_backup_message() {
    ExportData data{"1.0",
                    "2026-01-01T00:00:00.123456789+00:00",
                    ExportSettings{"F5", false, false, "VoiceActivated", false},
                    {},
                    {}};
    auto text = [](std::size_t chars, std::size_t tag) {
        std::string out;
        for (std::size_t i = 0; i < chars; ++i, tag /= 16)
            out += static_cast<char>(0x0e + static_cast<char>(tag % 16));
        return out;
    };
    constexpr auto kLongestId = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < kMaxDictionaryEntries; ++i) {
        data.dictionary.push_back(
            DictionaryEntry{kLongestId, text(kMaxWordChars, i), text(kMaxPronunciationChars, 0),
                            text(kMaxCategoryChars, 0), "2026-01-01 00:00:00"});
    }
    for (std::size_t i = 0; i < kMaxSnippets; ++i) {
        data.snippets.push_back(Snippet{kLongestId, text(kMaxTriggerChars, i),
                                        text(kMaxOutputChars, 0), text(kMaxDescriptionChars, 0),
                                        "2026-01-01 00:00:00"});
    }
    auto document = write_export_json(data);
    if (!document) std::abort();
    data = ExportData{};
    std::string out = R"({"id":1,"cmd":"import_data","args":{"includeSettings":true,"jsonData":")";
    testing::append_escaped(out, *document);
    out += "\"}}";
    return out;
}

void BM_ImportTheLargestBackup(benchmark::State& state) {
    run_import(state, largest_backup_message, "");
}
BENCHMARK(BM_ImportTheLargestBackup)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace zonvo
