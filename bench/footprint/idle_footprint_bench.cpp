// What the app costs while it sits idle with its two windows, against a plain WebKitGTK program of
// our own with two windows (zonvo_bare_windows): both under Xvfb, each started in a fresh profile,
// left to come to rest, then the proportional set size of the program and all its descendants (its
// web and network processes; from smaps_rollup) and the processor time they use over a window of
// 60 s. Prints every run, the medians and the ratio app / bare.
//
// Shared library pages count in PSS divided among every process that maps them, so a WebKit
// program of anybody else running at the same time lowers both figures by different amounts. So
// the main figure, tree_MB, counts the physical pages the tree maps as if it ran alone (from the
// page frame numbers, readable by root): each page once, shared pages divided among the tree's own
// processes. The kernel's PSS (pss_MB) is reported beside it only for runs no other WebKit web,
// network or GPU process disturbed. Without the right to read frame numbers the benchmark waits for
// a quiet moment (--quiet_wait=<s>, default 600), voids and repeats a run that is disturbed, and
// refuses to report (exit status 1) when it finds no quiet.
//
// --window_seconds=<s> changes the 60 s; --soak_minutes=<n> adds a run of the app alone for n
// minutes, sampling its memory each minute, to show whether it grows while idle; --app=<program>
// measures another build of the app (an earlier one, say) against the same yardstick.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "child_process.h"
#include "dictation_rig.h"
#include "fake_whisper_model.h"
#include "fresh_profile.h"
#include "median.h"
#include "process_tree.h"
#include "test_wrappers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zonvo::bench::ProcessSample;
using Clock = std::chrono::steady_clock;
using zonvo::bench::median;

struct Options {
    std::chrono::seconds quiet_wait{600};
    std::chrono::seconds window{60};
    int soak_minutes = 0;
    std::string app = ZONVO_APP_BINARY;
    // A run is at rest once it has had this long and its tree used under 1 % of a core for 5 s.
    std::chrono::seconds least_settle{20};
    std::chrono::seconds most_settle{180};
};
Options options;

// Set once a run found no quiet moment: nothing is reported then.
std::string refusal;

struct Subject {
    std::string name;
    std::vector<std::string> argv;
};

struct Figures {
    double tree_mb = 0, pss_mb = 0, anonymous_mb = 0;
    bool disturbed = false;
    double main_mb = 0, web_mb = 0, network_mb = 0, other_mb = 0;
    int web_processes = 0;
    double cpu_percent = 0;
    double settle_seconds = 0;
};

// Why a run did not give figures: the machine was not quiet, or the program misbehaved.
struct Failure {
    bool disturbed = false;
    std::string text;
};

std::set<pid_t> pids_of(const std::vector<ProcessSample>& tree) {
    std::set<pid_t> out;
    for (const auto& p : tree) out.insert(p.pid);
    return out;
}

std::string describe(const std::vector<ProcessSample>& processes) {
    std::string text;
    for (const auto& p : processes) {
        if (!text.empty()) text += ", ";
        text += p.name + " (" + std::to_string(p.pid) + ")";
        if (text.size() > 200) return text + ", ...";
    }
    return text;
}

// Whether tree_MB can be measured; then other WebKit programs no longer void a run.
bool exact() {
    return zonvo::bench::page_frames_readable();
}

bool wait_for_quiet() {
    if (exact()) return true;
    if (auto programs = zonvo::bench::foreign_webkit_programs({}); !programs.empty()) {
        std::fprintf(stderr, "note: other programs have WebKitGTK loaded: %s\n",
                     describe(programs).c_str());
    }
    const auto until = Clock::now() + options.quiet_wait;
    bool told = false;
    for (;;) {
        auto others = zonvo::bench::foreign_webkit_processes({});
        if (others.empty()) return true;
        if (Clock::now() >= until) {
            refusal = "other WebKit processes run on this machine: " + describe(others) +
                      "; their shared pages would lower the figures";
            return false;
        }
        if (!told) {
            std::fprintf(stderr, "waiting for other WebKit processes to end: %s\n",
                         describe(others).c_str());
            told = true;
        }
        std::this_thread::sleep_for(5s);
    }
}

std::map<pid_t, std::uint64_t> ticks_of(const std::vector<ProcessSample>& tree) {
    std::map<pid_t, std::uint64_t> out;
    for (const auto& p : tree) out[p.pid] = p.cpu_ticks;
    return out;
}

double core_percent(const std::map<pid_t, std::uint64_t>& before,
                    const std::vector<ProcessSample>& after, std::chrono::duration<double> span) {
    std::uint64_t used = 0;
    for (const auto& p : after) {
        auto it = before.find(p.pid);
        const std::uint64_t start = it == before.end() ? 0 : it->second;
        if (p.cpu_ticks > start) used += p.cpu_ticks - start;
    }
    return 100.0 * static_cast<double>(used) / zonvo::bench::clock_ticks_per_second() /
           span.count();
}

using Profile = zonvo::bench::FreshProfile;

// Ends the program and waits for its descendants, which WebKit ends when their parent goes.
void stop(zonvo::testing::ChildProcess& child, const std::vector<ProcessSample>& last_tree) {
    child.stop(10s);
    const auto until = Clock::now() + 10s;
    auto alive = [](const ProcessSample& p) {
        for (const auto& q : zonvo::bench::process_tree(p.pid)) {
            if (q.pid == p.pid && q.name == p.name) return true;
        }
        return false;
    };
    for (const auto& p : last_tree) {
        while (alive(p) && Clock::now() < until) std::this_thread::sleep_for(100ms);
        if (alive(p)) ::kill(p.pid, SIGKILL);
    }
}

// Polls the tree every second; a foreign WebKit process voids the run, or only its kernel PSS
// when the tree's own figure can be measured.
class Watch {
  public:
    Watch(pid_t root, bool& disturbed) : root_(root), disturbed_(disturbed) {}
    std::optional<Failure> step(std::vector<ProcessSample>& tree) {
        std::this_thread::sleep_for(1s);
        tree = zonvo::bench::process_tree(root_);
        if (tree.empty()) return Failure{false, "the program ended by itself"};
        auto others = zonvo::bench::foreign_webkit_processes(pids_of(tree));
        if (!others.empty()) {
            if (!exact()) return Failure{true, "disturbed by " + describe(others)};
            disturbed_ = true;
        }
        return std::nullopt;
    }

  private:
    pid_t root_;
    bool& disturbed_;
};

Figures figures_of(const std::vector<ProcessSample>& tree) {
    Figures f;
    const auto alone = zonvo::bench::tree_memory_alone(tree);
    if (alone) f.tree_mb = alone->total_kb / 1024.0;
    for (const auto& p : tree) {
        const auto m = zonvo::bench::process_memory(p.pid);
        const double pss_mb = static_cast<double>(m.pss_kb) / 1024.0;
        f.pss_mb += pss_mb;
        // The split by process follows the main figure.
        const double mb = alone ? alone->kb_by_pid.at(p.pid) / 1024.0 : pss_mb;
        f.anonymous_mb += static_cast<double>(m.anonymous_kb) / 1024.0;
        if (p.pid == tree.front().pid) {
            f.main_mb += mb;
        } else if (p.name.starts_with("WebKitWebProc")) {
            f.web_mb += mb;
            ++f.web_processes;
        } else if (p.name.starts_with("WebKitNetwork")) {
            f.network_mb += mb;
        } else {
            f.other_mb += mb;
        }
    }
    return f;
}

// Starts the subject and waits until it is at rest; the tree at that moment, or why not.
std::variant<std::vector<ProcessSample>, Failure> settle(
    pid_t pid, double& settle_seconds, bool& disturbed,
    std::chrono::seconds least_settle = options.least_settle, double quiet_percent = 1.0) {
    const auto start = Clock::now();
    Watch watch(pid, disturbed);
    std::vector<ProcessSample> tree;
    std::vector<std::pair<Clock::time_point, std::map<pid_t, std::uint64_t>>> history;
    for (;;) {
        if (auto failure = watch.step(tree)) return *failure;
        const auto now = Clock::now();
        history.emplace_back(now, ticks_of(tree));
        while (history.size() > 1 && now - history.front().first > 5s)
            history.erase(history.begin());
        const bool has_page = std::ranges::any_of(
            tree, [](const ProcessSample& p) { return p.name.starts_with("WebKitWebProc"); });
        const bool quiet_cpu =
            now - history.front().first >= 4s &&
            core_percent(history.front().second, tree, now - history.front().first) < quiet_percent;
        if (now - start >= least_settle && has_page && quiet_cpu) {
            settle_seconds = std::chrono::duration<double>(now - start).count();
            return tree;
        }
        if (now - start > options.most_settle)
            return Failure{false, "did not come to rest within " +
                                      std::to_string(options.most_settle.count()) + " s"};
    }
}

std::variant<Figures, Failure> measure_once(const Subject& subject) {
    Profile profile;
    zonvo::testing::ChildProcess child(subject.argv, profile.log(), profile.environment());
    Figures figures;
    bool disturbed = !zonvo::bench::foreign_webkit_processes({}).empty();
    auto settled = settle(child.pid(), figures.settle_seconds, disturbed);
    if (auto* failure = std::get_if<Failure>(&settled)) {
        stop(child, zonvo::bench::process_tree(child.pid()));
        return *failure;
    }
    auto tree = std::get<std::vector<ProcessSample>>(settled);
    const auto before = ticks_of(tree);
    const auto start = Clock::now();
    Watch watch(child.pid(), disturbed);
    while (Clock::now() - start < options.window) {
        if (auto failure = watch.step(tree)) {
            stop(child, tree);
            return *failure;
        }
    }
    const double cpu = core_percent(before, tree, Clock::now() - start);
    figures = [&] {
        Figures f = figures_of(tree);
        f.cpu_percent = cpu;
        f.settle_seconds = figures.settle_seconds;
        f.disturbed = disturbed;
        return f;
    }();
    stop(child, tree);
    return figures;
}

// One run, repeated when another WebKit program disturbed it; nothing when no quiet came.
std::optional<Figures> measure(const Subject& subject, std::string& error) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!wait_for_quiet()) {
            error = "refused: " + refusal;
            return std::nullopt;
        }
        auto result = measure_once(subject);
        if (auto* figures = std::get_if<Figures>(&result)) return *figures;
        const auto& failure = std::get<Failure>(result);
        if (!failure.disturbed) {
            error = subject.name + ": " + failure.text;
            return std::nullopt;
        }
        std::fprintf(stderr, "%s: run void, %s; starting it again\n", subject.name.c_str(),
                     failure.text.c_str());
    }
    error = "refused: other WebKit programs kept disturbing the runs";
    refusal = error;
    return std::nullopt;
}

void BM_Idle(benchmark::State& state, const Subject& subject) {
    for (auto _ : state) {
        if (!refusal.empty()) {
            state.SkipWithError(("refused: " + refusal).c_str());
            break;
        }
        std::string error;
        auto f = measure(subject, error);
        if (!f) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(static_cast<double>(options.window.count()));
        if (exact()) state.counters["tree_MB"] = f->tree_mb;
        if (!f->disturbed) state.counters["pss_MB"] = f->pss_mb;
        state.counters["main_MB"] = f->main_mb;
        state.counters["web_MB"] = f->web_mb;
        state.counters["network_MB"] = f->network_mb;
        state.counters["web_procs"] = f->web_processes;
        state.counters["anon_MB"] = f->anonymous_mb;
        state.counters["cpu_pct"] = f->cpu_percent;
        state.counters["settle_s"] = f->settle_seconds;
    }
}

// The app alone for --soak_minutes, its memory sampled each minute after it came to rest.
void BM_AppSoak(benchmark::State& state, const Subject& subject) {
    for (auto _ : state) {
        if (!wait_for_quiet()) {
            state.SkipWithError(("refused: " + refusal).c_str());
            break;
        }
        Profile profile;
        zonvo::testing::ChildProcess child(subject.argv, profile.log(), profile.environment());
        double settle_seconds = 0;
        bool disturbed = false;
        auto settled = settle(child.pid(), settle_seconds, disturbed);
        if (auto* failure = std::get_if<Failure>(&settled)) {
            stop(child, zonvo::bench::process_tree(child.pid()));
            state.SkipWithError(failure->text.c_str());
            break;
        }
        auto tree = std::get<std::vector<ProcessSample>>(settled);
        // Anonymous memory is the program's own whoever else runs; PSS only counts undisturbed.
        std::vector<Figures> samples{figures_of(tree)};
        std::printf("soak minute 0: tree %.1f MB, PSS %.1f MB, anonymous %.1f MB\n",
                    samples[0].tree_mb, samples[0].pss_mb, samples[0].anonymous_mb);
        const auto start = Clock::now();
        bool soak_disturbed = false;
        std::optional<Failure> ended;
        for (int minute = 1; minute <= options.soak_minutes && !ended; ++minute) {
            while (Clock::now() - start < std::chrono::minutes(minute)) {
                bool now_disturbed = false;
                Watch watch(child.pid(), now_disturbed);
                ended = watch.step(tree);
                if ((ended && ended->disturbed) || now_disturbed) {
                    soak_disturbed = true;
                    if (ended && ended->disturbed) ended.reset();
                }
                if (ended) break;
            }
            if (ended) break;
            samples.push_back(figures_of(tree));
            std::printf("soak minute %d: tree %.1f MB, PSS %.1f MB%s, anonymous %.1f MB\n", minute,
                        samples.back().tree_mb, samples.back().pss_mb,
                        soak_disturbed ? " (disturbed)" : "", samples.back().anonymous_mb);
            std::fflush(stdout);
        }
        stop(child, tree);
        if (ended) {
            state.SkipWithError(ended->text.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const double anon_max = std::ranges::max(samples, {}, &Figures::anonymous_mb).anonymous_mb;
        state.counters["anon_first_MB"] = samples.front().anonymous_mb;
        state.counters["anon_last_MB"] = samples.back().anonymous_mb;
        state.counters["anon_max_MB"] = anon_max;
        state.counters["anon_growth_MB"] =
            samples.back().anonymous_mb - samples.front().anonymous_mb;
        if (exact()) {
            state.counters["tree_first_MB"] = samples.front().tree_mb;
            state.counters["tree_last_MB"] = samples.back().tree_mb;
            state.counters["tree_growth_MB"] = samples.back().tree_mb - samples.front().tree_mb;
        }
        if (!soak_disturbed) {
            state.counters["pss_first_MB"] = samples.front().pss_mb;
            state.counters["pss_last_MB"] = samples.back().pss_mb;
            state.counters["pss_growth_MB"] = samples.back().pss_mb - samples.front().pss_mb;
        } else {
            std::printf("soak: PSS not reported, other WebKit programs ran meanwhile\n");
        }
    }
}

// The app after local dictations: local mode with a generated model of the real tiny model's size
// (it says a fixed run of words for any speech), the microphone a PulseAudio pipe source fed five
// seconds of espeak-ng speech per dictation, pasted into a window of the benchmark's own. The tree
// is measured at rest before the first dictation (the model loaded by the start-up preload) and
// after each of ten; each dictation's time from the release of the hotkey to the result is shown
// beside its figure, so a memory setting that slows dictations shows too.
void BM_AfterLocalDictations(benchmark::State& state) {
    constexpr int kDictations = 10;
    for (auto _ : state) {
        if (!wait_for_quiet()) {
            state.SkipWithError(("refused: " + refusal).c_str());
            break;
        }
        zonvo::testing::DictationRig rig;
        const fs::path models = rig.dir() / "data" / "com.zonvo.desktop" / "models";
        fs::create_directories(models);
        const fs::path model = models / "ggml-tiny.en-q5_1.bin";
        if (auto e = zonvo::testing::write_fake_whisper_model(
                model, zonvo::testing::tiny_like_model_spec());
            !e.empty()) {
            state.SkipWithError(e.c_str());
            break;
        }
        const double model_mb = static_cast<double>(fs::file_size(model)) / (1024.0 * 1024.0);
        rig.seed_settings(zonvo::Json{{"onboarding_complete", true},
                                      {"recording_mode", "PushToTalk"},
                                      {"transcription_mode", "Local"},
                                      {"local_model_mode", "speed"},
                                      {"llm_processing", true},
                                      {"sound_enabled", true}});
        rig.start_app({options.app, "--loopback-door"}, {"latency-report"});
        if (!rig.wait_for_shortcut("CommandOrControl+`", 60s)) {
            state.SkipWithError("the minibar has no hotkey");
            break;
        }
        std::vector<char> speech;
        while (speech.size() < 5 * 16000 * 2)
            speech.insert(speech.end(), rig.speech().begin(), rig.speech().end());
        speech.resize(5 * 16000 * 2);

        bool disturbed = false;
        double settle_seconds = 0;
        // After a dictation the tree is at rest once it has been quiet for a few seconds. The
        // page keeps its audio output running from the first tone on (a few per cent of a core).
        auto rest = [&](std::chrono::seconds least,
                        double quiet_percent) -> std::optional<Figures> {
            auto settled = settle(rig.app_pid(), settle_seconds, disturbed, least, quiet_percent);
            if (auto* failure = std::get_if<Failure>(&settled)) {
                state.SkipWithError(failure->text.c_str());
                return std::nullopt;
            }
            return figures_of(std::get<std::vector<ProcessSample>>(settled));
        };
        auto idle = rest(options.least_settle, 1.0);
        if (!idle) break;
        std::printf(
            "local mode, model %.1f MB, at rest before dictating: tree %.1f MB (main %.1f, web "
            "%.1f)\n",
            model_mb, idle->tree_mb, idle->main_mb, idle->web_mb);
        std::vector<Figures> after;
        bool failed = false;
        for (int n = 1; n <= kDictations && !failed; ++n) {
            rig.window().forget();
            rig.window().make_active();
            zonvo::testing::key_down("ctrl+grave");
            if (!rig.microphone().wait_for_reader(10s)) {
                state.SkipWithError("nothing records the microphone");
                failed = true;
                break;
            }
            rig.microphone().feed(speech);  // in real time: back once the five seconds are heard
            const auto released = Clock::now();
            zonvo::testing::key_up("ctrl+grave");
            auto report =
                rig.client().wait_for("latency-report", 120s, {}, static_cast<std::size_t>(n - 1));
            if (!report) {
                state.SkipWithError("no dictation result");
                failed = true;
                break;
            }
            const double wall_ms =
                std::chrono::duration<double, std::milli>(report->at - released).count();
            auto figures = rest(5s, 8.0);
            if (!figures) {
                failed = true;
                break;
            }
            after.push_back(*figures);
            std::printf(
                "after dictation %2d: tree %.1f MB (%+.1f MB over the rest before; main %.1f), "
                "release to result %.0f ms (transcribe_ms %lld)\n",
                n, figures->tree_mb, figures->tree_mb - idle->tree_mb, figures->main_mb, wall_ms,
                report->payload.value("transcribe_ms", 0LL));
            std::fflush(stdout);
            state.counters["release_to_result_ms_" + std::to_string(n)] = wall_ms;
        }
        rig.stop_app();
        if (failed) break;
        state.SetIterationTime(1);
        state.counters["model_MB"] = model_mb;
        state.counters["rest_before_MB"] = idle->tree_mb;
        state.counters["after_1_MB"] = after.front().tree_mb;
        state.counters["after_10_MB"] = after.back().tree_mb;
        state.counters["growth_2_to_10_MB"] = after.back().tree_mb - after[1].tree_mb;
        if (disturbed)
            std::printf("(other WebKit programs ran meanwhile; tree figures are unaffected)\n");
    }
}

// Keeps every run's PSS and processor figures by subject, for the medians and ratio at the end.
class FootprintReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            for (auto& [counter, kept] : {std::pair{"tree_MB", &tree_}, std::pair{"pss_MB", &pss_},
                                          std::pair{"cpu_pct", &cpu_}}) {
                if (auto it = r.counters.find(counter); it != r.counters.end())
                    (*kept)[r.run_name.function_name].push_back(it->second);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> tree_, pss_, cpu_;
};

// Takes our own flags out of the argument list.
std::vector<char*> take_own_flags(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        auto value = [&](std::string_view flag) -> std::optional<long> {
            if (!a.starts_with(flag)) return std::nullopt;
            return std::stol(std::string(a.substr(flag.size())));
        };
        if (auto v = value("--quiet_wait=")) {
            options.quiet_wait = std::chrono::seconds(*v);
        } else if (auto w = value("--window_seconds=")) {
            options.window = std::chrono::seconds(*w);
        } else if (a.starts_with("--app=")) {
            options.app = std::string(a.substr(6));
        } else if (auto s = value("--soak_minutes=")) {
            options.soak_minutes = static_cast<int>(*s);
        } else {
            rest.push_back(argv[i]);
        }
    }
    return rest;
}

}  // namespace

int main(int argc, char** argv) {
    // A display, a D-Bus session with a keyring, and private folders of its own, whoever runs it.
    if (!zonvo::bench::under_test_wrappers(argc, argv, {"with-keyring.sh", "with-xvfb.sh"}))
        return 127;
    auto args = take_own_flags(argc, argv);
    std::string reps = "--benchmark_repetitions=3";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    auto given = [&](std::string_view flag) {
        return std::ranges::any_of(args,
                                   [&](char* a) { return std::string_view(a).starts_with(flag); });
    };
    if (!given("--benchmark_repetitions")) args.push_back(reps.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());

    static const Subject bare{"bare", {ZONVO_BARE_BINARY, "2"}};
    static const Subject app{"app", {options.app}};
    const auto unit = benchmark::kSecond;
    benchmark::RegisterBenchmark("BM_Idle/bare_two_windows", BM_Idle, bare)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(unit);
    benchmark::RegisterBenchmark("BM_Idle/app_both_windows", BM_Idle, app)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(unit);
    benchmark::RegisterBenchmark("BM_AfterLocalDictations", BM_AfterLocalDictations)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(unit);
    if (options.soak_minutes > 0) {
        benchmark::RegisterBenchmark("BM_AppSoak", BM_AppSoak, app)
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(unit);
    }
    std::printf("window %lld s; memory of the program and its descendants after coming to rest%s\n",
                static_cast<long long>(options.window.count()),
                exact() ? "" : " (no tree_MB: page frame numbers are not readable)");
    FootprintReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!refusal.empty()) {
        std::printf("REFUSED: %s\n", refusal.c_str());
        return 1;
    }
    auto ratio = [](const char* what, std::map<std::string, std::vector<double>>& figures) {
        const auto& b = figures["BM_Idle/bare_two_windows"];
        const auto& a = figures["BM_Idle/app_both_windows"];
        if (a.empty() || b.empty()) return;
        std::printf(
            "median %s: app %.1f MB, bare %.1f MB; ratio app / bare %.3f (%zu / %zu runs)\n", what,
            median(a), median(b), median(a) / median(b), a.size(), b.size());
    };
    ratio("tree memory", reporter.tree_);
    ratio("PSS of undisturbed runs", reporter.pss_);
    std::printf("median CPU over the window: app %.2f %%, bare %.2f %% of one core\n",
                median(reporter.cpu_["BM_Idle/app_both_windows"]),
                median(reporter.cpu_["BM_Idle/bare_two_windows"]));
    return 0;
}
