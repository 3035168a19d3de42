#pragma once
// Pastes, one after another, through the app's own text injection into a real program on the
// test's X display, each with clipboard contents of the user's own set by another X client just
// before; counts what arrived, what arrived twice or never, and whether the user's contents were
// back afterwards. Shared by the short soak in the test suite and the long one in the benchmarks.
#include <filesystem>
#include <string>
#include <vector>

namespace zonvo::testing {

enum class PasteTarget { GtkTextView, Xterm };

struct SoakCounts {
    int sent = 0;
    int arrived = 0;  // exactly once, in order
    int lost = 0;
    int duplicated = 0;
    int failed = 0;                     // inject_text answered an error
    int not_restored = 0;               // the user's clipboard was not what it had been
    int foreign = 0;                    // the user's own clipboard text landed in the target
    std::vector<std::string> problems;  // the first few, for the report
};

struct SoakOptions {
    PasteTarget target = PasteTarget::GtkTextView;
    int count = 50;
    std::filesystem::path work_dir;
    // The GTK text view acts on each Control+V this much later, as a busy program would.
    int target_busy_ms = 0;
    // Before every n-th paste the clipboard is empty rather than holding a copy of the user's.
    int empty_every = 5;
    // Between one paste and the next, as between two dictations.
    int pause_ms = 0;
};

SoakCounts run_paste_soak(const SoakOptions& options);

std::string describe(const SoakCounts& counts);

}  // namespace zonvo::testing
