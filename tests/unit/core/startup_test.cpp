/*
 * Runs start-up from configuration to exit code and checks what it leaves in the log. Two helpers
 * call run_app and std::exit, so they serve as bodies of gtest death tests: the child process
 * starts up, logs and ends, then the parent compares the exit code and reads the log folder. The
 * environment and the temporary home must be set before the child starts, because that is how
 * parent and child share them. The other cases run in the test process itself.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <sstream>

#include "app/run_app.h"
#include "core/folders.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "shell/headless_shell.h"
#include "temp_home.h"

namespace zonvo {
namespace {
namespace fs = std::filesystem;

// Joins the text of every file in the log folder, in directory order, which is unspecified; a
// check on the first line therefore relies on there being one file.
std::string read_log() {
    std::string all;
    for (auto& e : fs::directory_iterator(*log_dir())) {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

class FailingShell : public HeadlessShell {
public:
    Status build(App&, const AppConfig&, InvokeHandler) override { return fail("no display to open"); }
};

AppConfig tiny_config() { return AppConfig{}; }

[[noreturn]] void start_with_failing_build() {
    set_thread_name("main");
    FailingShell shell;
    StartupParts parts{&shell, {}, tiny_config, nullptr, {}};
    std::exit(run_app(parts));
}

[[noreturn]] void start_and_quit_with_queued_lines() {
    set_thread_name("main");
    HeadlessShell shell;
    // The callback asks for exit code 3 before the loop has anything else to do, so run_app
    // returns by itself and that code reaches the parent.
    StartupParts parts{&shell, {}, tiny_config, [](App& app) {
                           // Many lines queued right before the exit must all reach the file.
                           for (int i = 0; i < 5000; ++i) log_debug("zonvo_lib::test", "queued", {log_display("i", i)});
                           app.request_exit(3);
                           return ok();
                       },
                       {}};
    std::exit(run_app(parts));
}

TEST(Startup, ConfigurationIsBuiltOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::string name;
    // The lambda writes to locals of this test from the other thread; they are read only after
    // build_on_large_stack has handed back its result.
    auto config = build_on_large_stack([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        name = thread_name();
        AppConfig c;
        c.package.version = "9.9.9";
        return c;
    });
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->package.version, "9.9.9");
    // 8 * 1024 * 1024 = 8388608. The check is "at least", since the system may give a thread more
    // than was asked for.
    EXPECT_GE(stack, std::size_t{8388608});
    EXPECT_EQ(name, "config-builder");
}

// Each case runs the whole start-up in a child process: logging is once per process.
TEST(StartupDeathTest, AFailedBuildIsLoggedAndExitsNonZero) {
    testing::TempHome home;
    EXPECT_EXIT(start_with_failing_build(), ::testing::ExitedWithCode(1), "");
    auto log = read_log();
    ASSERT_TRUE(log.find(" INFO main ThreadId(01) zonvo_lib: Zonvo starting up\n") != std::string::npos) << log;
    EXPECT_NE(log.substr(0, log.find('\n')).find("Zonvo starting up"), std::string::npos)
        << "the start-up line is the first line";
    EXPECT_NE(log.find("ERROR main ThreadId(01) zonvo_lib: Error while running Zonvo application error=\"no display to open\""),
              std::string::npos)
        << log;
}

TEST(StartupDeathTest, ExitRequestEndsTheLoopWithItsCodeAndFlushesTheLog) {
    testing::TempHome home;
    setenv("ZONVO_LOG", "debug", 1);
    EXPECT_EXIT(start_and_quit_with_queued_lines(), ::testing::ExitedWithCode(3), "");
    unsetenv("ZONVO_LOG");
    auto log = read_log();
    // Lines are numbered 0 to 4999, so this is the last one queued before the exit request.
    EXPECT_NE(log.find("queued i=4999\n"), std::string::npos);
    EXPECT_NE(log.find("Zonvo exiting code=3"), std::string::npos);
}

TEST(StartupDeathTest, AnEmptyFilterCreatesTheFileButWritesNothing) {
    testing::TempHome home;
    setenv("ZONVO_LOG", "", 1);
    EXPECT_EXIT(start_with_failing_build(), ::testing::ExitedWithCode(1), "");
    unsetenv("ZONVO_LOG");
    ASSERT_TRUE(fs::exists(*log_dir()));
    int files = 0;
    for (auto& e : fs::directory_iterator(*log_dir())) {
        ++files;
        EXPECT_EQ(fs::file_size(e.path()), 0u);
    }
    EXPECT_EQ(files, 1);
}

TEST(StartupDeathTest, StateCanBeManagedOnlyOnce) {
    App app;
    ASSERT_TRUE(app.manage(std::make_unique<AppState>()).has_value());
    auto second = app.manage(std::make_unique<AppState>());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "state for type 'zonvo_lib::commands::AppState' is already being managed");
    // Read after the refused second call: the app still holds a state, with the values a new
    // AppState starts with.
    EXPECT_TRUE(app.state().llm_processing.get());
    EXPECT_EQ(app.state().transcription_mode.get(), TranscriptionMode::CloudGroq);
    EXPECT_EQ(*app.state().recorder.lock()->sample_rate->lock(), 16000u);
    EXPECT_FALSE(app.state().recorder.lock()->is_recording());
}

}  // namespace
}  // namespace zonvo
