// Pastes one after another into real programs on the test display, each with a clipboard of the
// user's own just before: every one must arrive exactly once and the user's clipboard come back.
// The count is ZONVO_PASTE_SOAK_COUNT (50 here; the paste-soak benchmark runs 500).
#include "paste_soak.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_home.h"

namespace zonvo {
namespace {

using testing::PasteTarget;

int soak_count() {
    const char* value = std::getenv("ZONVO_PASTE_SOAK_COUNT");
    return value ? std::atoi(value) : 50;
}

class PasteSoak : public ::testing::TestWithParam<PasteTarget> {};

TEST_P(PasteSoak, EveryPasteArrivesOnceAndTheClipboardComesBack) {
    testing::TempHome home;
    const int count = soak_count();
    auto counts = testing::run_paste_soak({GetParam(), count, home.root() / "soak"});
    std::cout << testing::describe(counts) << "\n";
    EXPECT_EQ(counts.arrived, count) << testing::describe(counts);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(counts.not_restored, 0);
    EXPECT_EQ(counts.foreign, 0);
}

// A program busy for a moment when the keys come asks for the text after the usual 150 ms: it must
// still get the dictation, never nothing and never the user's own clipboard. One busy for longer
// than the paste waits asks with the time of its key, when the dictation was the clipboard.
TEST(PasteSoak, ABusyProgramStillGetsItsPaste) {
    struct Case {
        int busy_ms;
        int count;
        int empty_every;
        int pause_ms;
    };
    for (const Case& c : {Case{400, 10, 2, 0}, Case{1800, 3, 0, 2500}}) {
        testing::TempHome home;
        testing::SoakOptions options;
        options.count = c.count;
        options.work_dir = home.root() / "soak";
        options.target_busy_ms = c.busy_ms;
        options.empty_every = c.empty_every;
        options.pause_ms = c.pause_ms;
        auto counts = testing::run_paste_soak(options);
        std::cout << "busy " << c.busy_ms << " ms: " << testing::describe(counts) << "\n";
        EXPECT_EQ(counts.arrived, options.count)
            << "busy " << c.busy_ms << " ms: " << testing::describe(counts);
        EXPECT_EQ(counts.not_restored, 0);
        EXPECT_EQ(counts.foreign, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, PasteSoak,
                         ::testing::Values(PasteTarget::GtkTextView, PasteTarget::Xterm),
                         [](const auto& info) {
                             return info.param == PasteTarget::GtkTextView ? "GtkTextView"
                                                                           : "Xterm";
                         });

}  // namespace
}  // namespace zonvo
