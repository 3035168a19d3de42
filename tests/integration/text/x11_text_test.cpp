// Text delivery against a real X server (Xvfb, started by tests/support/with-xvfb.sh): pasting into
// a focused window of the test's own, the clipboard put back as xclip reads it, built-in commands
// as keys, and the classification of the focused window.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/command_table.h"
#include "platform/x11_desktop.h"
#include "temp_home.h"
#include "test_window.h"
#include "text/app_classification.h"
#include "text/text_injection.h"
#include "text/voice_commands.h"

extern char** environ;

namespace zonvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestWindow;

// The status stays -1 if the command could not be started; otherwise it is what pclose returns,
// which is 0 only for a clean exit with code 0.
struct Output {
    int status = -1;
    std::string bytes;
};

Output run(const std::string& command) {
    Output out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 65536> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.bytes.append(buffer.data(), n);
    // The output is read to its end first, because a child blocked on a full pipe would never exit
    // and pclose would wait for it. Bytes are appended by count, so zeros in an image survive.
    out.status = pclose(pipe);
    return out;
}

Output xclip_get(const std::string& target) {
    // A status other than 0 is how the tests recognise an empty clipboard or a target that is not
    // offered. The target goes into a shell command, so it must not contain a single quote.
    return run("xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}

// xclip serves the file from a background process of its own until someone takes the clipboard.
void xclip_set(const fs::path& file, const std::string& target) {
    ASSERT_EQ(std::system(("xclip -selection clipboard -t '" + target + "' -i '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
    // A successful start does not yet prove ownership, so the offered targets are polled for up to
    // 250 × 20 ms = 5 s. A fatal failure here leaves only this helper; the calling test goes on.
    for (int i = 0; i < 250; ++i) {
        if (xclip_get("TARGETS").bytes.find(target) != std::string::npos) return;
        std::this_thread::sleep_for(20ms);
    }
    FAIL() << "xclip never owned the clipboard";
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A process whose executable has the given file name, for _NET_WM_PID to point at.
class NamedProcess {
public:
    NamedProcess(const fs::path& dir, const std::string& name) {
        fs::path exe = dir / name;
        // The process must run from a file with the wanted name; changing argv[0] alone would
        // leave the path of its executable as /bin/sleep.
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all);
        std::string path = exe.string();
        // Bounds the life of the process if the test program dies before the destructor runs. The
        // strings are mutable arrays because argv takes char* and not const char*.
        char seconds[] = "60";
        char* argv[] = {path.data(), seconds, nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~NamedProcess() {
        // The check matters: kill with -1 would signal every process the user may signal. Waiting
        // after the kill reaps the child, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Fails in the middle of a key combination: modifiers are really pressed and released, but
// pressing a character reports an error. This shows whether Control is let go and the clipboard
// restored after a partial paste.
class FailingKeys : public KeySender {
public:
    Status press(const Key& key) override {
        if (key.kind == Key::Kind::Character) return fail("XTestFakeKeyEvent failed");
        return real.press(key);
    }
    Status release(const Key& key) override { return real.release(key); }
    X11KeySender real;
};

// The window is shared by the whole suite, while the home, desktop and app are new for each test.
// Anything a test changes on the window has to be reset in SetUp.
class X11Text : public ::testing::Test {
protected:
    static void SetUpTestSuite() { window_ = new TestWindow(); }
    static void TearDownTestSuite() {
        delete window_;
        window_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through tests/support/with-xvfb.sh";
        app_.desktop = &desktop_.desktop;
        // Earlier tests may have left another title, the pid of a killed process or an active
        // window that does not exist, so each of them is set again before the recorded keys and
        // pastes are dropped.
        window_->set_title("Test window");
        window_->set_pid(getpid());
        window_->make_active();
        window_->forget();
        std::this_thread::sleep_for(20ms);
    }

    // Only for commands that reply before dispatch_command returns: the lambda writes to a local
    // variable by reference, so a later reply would write to a dead object, and the caller would
    // already have received an empty one.
    CommandReply call(const std::string& command, Json args = Json::object()) {
        CommandReply reply;
        CommandRequest request;
        request.command = command;
        request.args.value = std::move(args);
        request.reply = [&reply](CommandReply r) { reply = std::move(r); };
        EXPECT_TRUE(dispatch_command(app_, command_table(), std::move(request)));
        return reply;
    }

    static TestWindow* window_;
    zonvo::testing::TempHome home_;
    X11Desktop desktop_;
    App app_;
};

TestWindow* X11Text::window_ = nullptr;

TEST_F(X11Text, PastesIntoTheFocusedWindowAndPutsTheTextBack) {
    write_file(home_.root() / "before.txt", "what the user had");
    xclip_set(home_.root() / "before.txt", "UTF8_STRING");

    // Holds two control characters, U+0007 and U+0085, that must vanish from the paste, next to a
    // tab, a line feed and a CR LF that must stay. The spaces around them stay too.
    const std::string spoken = "First line\n\tindented\x07 \u00e9t\u00e9 \u0085end\r\n";
    auto reply = call("inject_text", {{"text", spoken}});
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, "null");

    ASSERT_TRUE(window_->wait_for_pastes(1, 5s));
    EXPECT_EQ(window_->pastes().front(), "First line\n\tindented \u00e9t\u00e9 end\r\n");
    // No further wait is needed: the window's thread records the v before it requests the
    // clipboard, so once the paste is there, both key presses are as well.
    auto keys = window_->keys();
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0].keysym, "Control_L");
    EXPECT_EQ(keys[1].keysym, "v");
    EXPECT_TRUE(keys[1].control);
    EXPECT_FALSE(TestWindow::control_is_down());

    // Read without waiting, so the command has to put the old contents back before it replies.
    auto after = xclip_get("UTF8_STRING");
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.bytes, "what the user had");
}

TEST_F(X11Text, AnImageOnTheClipboardSurvivesThePaste) {
    // The fixed seed gives the same image bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::size_t size : {std::size_t(300), std::size_t(3) << 20}) {  // the large one goes in INCR steps
        std::string image = "\x89PNG\r\n\x1a\n";
        while (image.size() < size) image += static_cast<char>(random());
        write_file(home_.root() / "picture.png", image);
        xclip_set(home_.root() / "picture.png", "image/png");
        // Without this the paste from the previous size would satisfy wait_for_pastes(1) at once
        // and front() would return the old text.
        window_->forget();

        auto reply = call("inject_text", {{"text", "caption"}});
        ASSERT_TRUE(reply.ok) << reply.json;
        ASSERT_TRUE(window_->wait_for_pastes(1, 5s));
        EXPECT_EQ(window_->pastes().front(), "caption");

        EXPECT_NE(xclip_get("TARGETS").bytes.find("image/png"), std::string::npos) << size;
        auto restored = xclip_get("image/png");
        EXPECT_EQ(restored.status, 0) << size;
        EXPECT_EQ(restored.bytes.size(), image.size()) << size;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data;
        // the size check above already reports a truncated image.
        EXPECT_TRUE(restored.bytes == image) << "image bytes differ at size " << size;
        EXPECT_NE(xclip_get("UTF8_STRING").status, 0) << "the dictation must not stay on the clipboard";
    }
    // A second dictation finds the contents we put back (served by ourselves) and keeps them too.
    std::string last_image = xclip_get("image/png").bytes;
    window_->forget();
    ASSERT_TRUE(call("inject_text", {{"text", "second"}}).ok);
    ASSERT_TRUE(window_->wait_for_pastes(1, 5s));
    EXPECT_EQ(window_->pastes().front(), "second");
    EXPECT_TRUE(xclip_get("image/png").bytes == last_image);
}

TEST_F(X11Text, AnEmptyClipboardEndsEmpty) {
    TestWindow::clear_clipboard();
    // Makes sure that the clipboard really has nothing to offer before the paste; otherwise the
    // last check would not show an empty clipboard being kept empty.
    ASSERT_NE(xclip_get("TARGETS").status, 0);
    auto reply = call("inject_text", {{"text", "hello"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    ASSERT_TRUE(window_->wait_for_pastes(1, 5s));
    EXPECT_EQ(window_->pastes().front(), "hello");
    EXPECT_NE(xclip_get("UTF8_STRING").status, 0);
}

TEST_F(X11Text, TooLongTextIsRefusedAndNothingChanges) {
    write_file(home_.root() / "keep.txt", "untouched");
    xclip_set(home_.root() / "keep.txt", "UTF8_STRING");
    // One byte over the limit of 100000, the smallest length that is refused.
    auto reply = call("inject_text", {{"text", std::string(100001, 'a')}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"x("Text too long for injection: 100001 bytes (max 100000)")x");
    // Absence cannot be waited for, so this gives a wrongly sent key time to arrive before the
    // list is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(window_->keys().empty());
    EXPECT_EQ(xclip_get("UTF8_STRING").bytes, "untouched");

    // Nothing is left once both control characters are removed. That counts as success, and the
    // clipboard must keep its contents.
    auto controls_only = call("inject_text", {{"text", "\x07\x1b"}});
    EXPECT_TRUE(controls_only.ok);
    EXPECT_EQ(xclip_get("UTF8_STRING").bytes, "untouched");
}

TEST_F(X11Text, AFailedKeyStillPutsTheClipboardBack) {
    write_file(home_.root() / "keep.txt", "still mine");
    xclip_set(home_.root() / "keep.txt", "UTF8_STRING");
    // Calls inject_text directly, since the command offers no way to pass in a failing key sender.
    // The clipboard object stays in scope until the contents have been read back, because an X
    // selection lasts only as long as its owner.
    X11Clipboard clipboard;
    FailingKeys keys;
    auto result = inject_text(clipboard, keys, "lost dictation");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Key error: XTestFakeKeyEvent failed");
    EXPECT_EQ(xclip_get("UTF8_STRING").bytes, "still mine");
    // Control went down through the real sender before the v failed; left down, it would turn
    // every later key into a shortcut.
    EXPECT_FALSE(TestWindow::control_is_down());
}

TEST_F(X11Text, BuiltinCommandsReachTheWindowAsKeys) {
    struct Case {
        const char* spoken;
        std::vector<std::pair<std::string, bool>> presses;  // keysym, with Control
    };
    // Control is listed as a press of its own with false, because the event carries the modifiers
    // held before it. "Select all." also covers a capital letter and a final full stop in the
    // spoken text.
    const std::vector<Case> cases = {
        {"new line", {{"Return", false}}},
        {"Select all.", {{"Control_L", false}, {"a", true}}},
        {"new paragraph", {{"Return", false}, {"Return", false}}},
        {"undo", {{"Control_L", false}, {"z", true}}},
        {"backspace", {{"BackSpace", false}}},
    };
    X11KeySender keys;
    for (const auto& c : cases) {
        window_->forget();
        auto result = detect_voice_command(keys, c.spoken, {});
        EXPECT_TRUE(result.executed) << c.spoken;
        ASSERT_TRUE(window_->wait_for_keys(c.presses.size(), 5s)) << c.spoken;
        // The wait ends as soon as the expected number is reached, so the pause lets surplus
        // presses arrive and fail the exact count below.
        std::this_thread::sleep_for(50ms);
        auto got = window_->keys();
        ASSERT_EQ(got.size(), c.presses.size()) << c.spoken;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].keysym, c.presses[i].first) << c.spoken;
            EXPECT_EQ(got[i].control, c.presses[i].second) << c.spoken;
        }
        EXPECT_FALSE(TestWindow::control_is_down()) << c.spoken;
    }
}

TEST_F(X11Text, ClassifiesTheFocusedWindow) {
    struct Case {
        const char* executable;
        const char* title;
        const char* category;
        const char* ide_context;
    };
    // The expected values are compared as raw JSON text, so field order counts too. In the first
    // case the leading ● is dropped from file_name but kept in window_title. The browser counts as
    // AIChat with ChatGPT in its title, and the Cascade title sets is_chat_panel while the file is
    // still recognised.
    const std::vector<Case> cases = {
        {"code", "\u25CF main.rs - zonvo - Visual Studio Code", R"("Code")",
         R"({"ide_type":"VSCode","language":"Rust","file_name":"main.rs","file_extension":"rs","is_chat_panel":false,)"
         R"("window_title":"● main.rs - zonvo - Visual Studio Code"})"},
        {"thunderbird", "Inbox - Thunderbird", R"("Email")",
         R"({"ide_type":"None","language":"Unknown","file_name":null,"file_extension":null,"is_chat_panel":false,)"
         R"("window_title":"Inbox - Thunderbird"})"},
        {"chromium", "ChatGPT \u2014 Chromium", R"("AIChat")",
         R"({"ide_type":"None","language":"Unknown","file_name":null,"file_extension":null,"is_chat_panel":false,)"
         R"("window_title":"ChatGPT — Chromium"})"},
        {"windsurf-code", "app.py \u2014 Cascade", R"("Code")",
         R"({"ide_type":"Windsurf","language":"Python","file_name":"app.py","file_extension":"py","is_chat_panel":true,)"
         R"("window_title":"app.py — Cascade"})"},
    };
    for (const auto& c : cases) {
        // Lives for one round of the loop, so the pid given to the window belongs to a running
        // process while both commands look it up.
        NamedProcess process(home_.root(), c.executable);
        ASSERT_GT(process.pid(), 0);
        window_->set_pid(process.pid());
        window_->set_title(c.title);
        auto category = call("get_app_context");
        EXPECT_TRUE(category.ok);
        EXPECT_EQ(category.json, c.category) << c.executable;
        auto ide = call("get_ide_context");
        EXPECT_TRUE(ide.ok);
        EXPECT_EQ(ide.json, c.ide_context) << c.executable;
    }
}

TEST_F(X11Text, CaptureStoresTheContextOfTheFocusedWindow) {
    NamedProcess process(home_.root(), "cursor");
    window_->set_pid(process.pid());
    window_->set_title("Caf\u00e9.ts - Cursor", false);  // only WM_NAME, in Latin-1
    // The captured context is stored in the managed AppState, so the state has to exist before the
    // capture.
    ASSERT_TRUE(app_.manage(std::make_unique<AppState>()));
    capture_app_context(app_);
    AppContext context = app_.state().app_context.get();
    EXPECT_EQ(context.category, AppCategory::Code);
    EXPECT_EQ(context.ide_type, IdeType::Cursor);
    // The window holds é as the single Latin-1 byte E9; here it must be back as UTF-8, C3 A9.
    EXPECT_EQ(context.file_name, "Caf\u00e9.ts");
    EXPECT_EQ(context.language, Language::TypeScript);
    EXPECT_EQ(context.window_title, "Caf\u00e9.ts - Cursor");
}

TEST_F(X11Text, NoUsableActiveWindowIsTheEmptyContext) {
    const std::string empty_ide =
        R"({"ide_type":"None","language":"Unknown","file_name":null,"file_extension":null,"is_chat_panel":false,)"
        R"("window_title":""})";
    // The property stays on the root window with the value 0; it is not deleted.
    TestWindow::set_active_window(0);
    EXPECT_EQ(call("get_app_context").json, R"("General")");
    EXPECT_EQ(call("get_ide_context").json, empty_ide);

    TestWindow::set_active_window(0x7FFFFF);  // a window that does not exist
    EXPECT_EQ(call("get_app_context").json, R"("General")");
    EXPECT_EQ(call("get_ide_context").json, empty_ide);

    // The active window still names one that does not exist, so the real window is restored first.
    // What remains is a usable window without a pid, and the title "Inbox" alone does not make it
    // Email.
    window_->make_active();
    window_->set_pid(std::nullopt);
    window_->set_title("Inbox");
    EXPECT_EQ(call("get_app_context").json, R"("General")");
}

}  // namespace
}  // namespace zonvo
