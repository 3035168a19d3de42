/*
 * Feeds fixed executable paths and window titles through the classifiers and compares every
 * outcome with a table. Two rule sets read the same window: classify_window and ide_context_of
 * give the live answer, while app_context_of gives the captured one that capture_app_context
 * stores in AppState. They disagree on some inputs, so most rows carry two expected values, and a
 * change to one rule set must not be copied blindly into the other. The later tests swap the
 * window in a fake source to check storing, the missing window and the JSON form.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fake_desktop.h"
#include "text/app_classification.h"
#include "text/app_matching.h"
#include "text/app_names.h"

namespace zonvo {
namespace {

using testing::FakeForegroundWindow;

// The lookup ignores letter case but takes the extension without its dot: "RS" is Rust, while
// ".rs" falls to Other. Near misses such as "hh" and "mdown" are listed so that widening the table
// by accident shows up here.
TEST(LanguageFromExtension, Table) {
    const std::vector<std::pair<const char*, Language>> cases = {
        {"rs", Language::Rust}, {"RS", Language::Rust}, {"Rs", Language::Rust}, {"ts", Language::TypeScript},
        {"TSX", Language::TypeScript}, {"js", Language::JavaScript}, {"jsx", Language::JavaScript},
        {"mjs", Language::JavaScript}, {"cjs", Language::JavaScript}, {"py", Language::Python},
        {"pyw", Language::Python}, {"go", Language::Go}, {"java", Language::Java}, {"cs", Language::CSharp},
        {"cpp", Language::Cpp}, {"cc", Language::Cpp}, {"cxx", Language::Cpp}, {"hpp", Language::Cpp},
        {"h", Language::Cpp}, {"c", Language::C}, {"rb", Language::Ruby}, {"swift", Language::Swift},
        {"kt", Language::Kotlin}, {"kts", Language::Kotlin}, {"php", Language::PHP}, {"html", Language::HTML},
        {"htm", Language::HTML}, {"css", Language::CSS}, {"scss", Language::CSS}, {"sass", Language::CSS},
        {"less", Language::CSS}, {"sql", Language::SQL}, {"md", Language::Markdown},
        {"markdown", Language::Markdown}, {"json", Language::JSON}, {"yaml", Language::YAML},
        {"yml", Language::YAML}, {"sh", Language::Shell}, {"bash", Language::Shell}, {"zsh", Language::Shell},
        {"fish", Language::Shell}, {"hh", Language::Other}, {"cjsx", Language::Other}, {"", Language::Other},
        {"mdown", Language::Other}, {".rs", Language::Other},
    };
    for (const auto& [ext, language] : cases) EXPECT_EQ(language_from_extension(ext), language) << ext;
}

// A name matches when it equals a pattern or merely contains one, so "vscode" matches "code".
// Short patterns therefore catch more programs than the one they spell.
TEST(ProcessNameMatches, ExactThenSubstring) {
    constexpr std::array<std::string_view, 2> code_slack = {"code", "slack"};
    EXPECT_TRUE(process_name_matches("code.exe", code_slack));
    EXPECT_TRUE(process_name_matches("code", code_slack));
    EXPECT_TRUE(process_name_matches("vscode", code_slack));
    EXPECT_TRUE(process_name_matches("slack-desktop", code_slack));
    // The matcher compares case as it stands. Callers must lower-case the process name first,
    // which the classifiers do, as the "/usr/bin/CODE" row further down shows.
    EXPECT_FALSE(process_name_matches("Code.exe", code_slack));
    EXPECT_FALSE(process_name_matches("", code_slack));
    // With no patterns to compare, the answer is false, not a match by default.
    EXPECT_FALSE(process_name_matches("code", std::span<const std::string_view>()));
}

TEST(AppNames, Texts) {
    // The leading x proves that app_category_name appends to the buffer and does not clear it. The
    // appended name carries its own JSON quotes, while app_category_text returns the bare word.
    std::string out = "x";
    app_category_name(AppCategory::AIChat, out);
    EXPECT_EQ(out, "x\"AIChat\"");
    EXPECT_EQ(app_category_text(AppCategory::General), "General");
    EXPECT_EQ(ide_type_name(IdeType::JetBrains), "JetBrains");
    EXPECT_EQ(ide_type_name(IdeType::None), "None");
    // language_name gives the identifier used in JSON, and language_display_name the text for
    // people. They part for CSharp, shown as "C#", and for Other, shown as "Unknown", so a display
    // name can't be turned back into one certain enum value.
    EXPECT_EQ(language_name(Language::CSharp), "CSharp");
    EXPECT_EQ(language_display_name(Language::CSharp), "C#");
    EXPECT_EQ(language_display_name(Language::Cpp), "C++");
    EXPECT_EQ(language_name(Language::Other), "Other");
    EXPECT_EQ(language_display_name(Language::Other), "Unknown");
    EXPECT_EQ(language_name(Language::Unknown), "Unknown");
    EXPECT_EQ(language_display_name(Language::Shell), "Shell");
}

// The parameters run executable first, like the tables, but ForegroundWindow is filled title
// first. Both are strings, so swapping them would still compile.
ForegroundWindow win(const char* exe, const char* title) { return {title, exe}; }

// One window with the answer of each rule set. For example, devenv.exe is Code for the live rules
// and General for the captured ones.
struct CategoryCase {
    const char* exe;
    const char* title;
    AppCategory active;    // classify_active_app
    AppCategory captured;  // capture_app_context
};

// Rows where the columns differ mark the boundary between the rule sets: "hotmail" counts as mail
// only when captured, "android-studio" as code only when captured, and "atom" as code only live.
// Where rules compete, mail wins over AI chat in both, so "ChatGPT - Inbox" is Email while
// "ChatGPT" alone is AIChat.
TEST(Classification, CategoryTwoRuleSets) {
    using C = AppCategory;
    const std::vector<CategoryCase> cases = {
        {"/usr/bin/thunderbird", "Write: hello", C::Email, C::Email},
        {"/opt/mailbird.exe", "Window", C::Email, C::General},
        {"/usr/bin/firefox", "Inbox (3) - Firefox", C::Email, C::Email},
        {"/usr/bin/firefox", "Gmail", C::Email, C::Email},
        {"/usr/bin/firefox", "hotmail", C::General, C::Email},
        {"/usr/bin/firefox", "My Mail", C::Email, C::Email},
        {"/usr/bin/slack", "general", C::Chat, C::Chat},
        {"/usr/bin/signal-desktop", "Signal", C::Chat, C::Chat},
        {"/usr/share/code/code", "main.rs", C::Code, C::Code},
        {"C:/x/devenv.exe", "Solution", C::Code, C::General},
        {"/usr/bin/android-studio", "Project", C::General, C::Code},
        {"/usr/bin/atom", "x", C::Code, C::General},
        {"/usr/bin/gvim", "x", C::Code, C::Code},
        {"/opt/obsidian", "Vault", C::Notes, C::Notes},
        {"/opt/logseq", "Graph", C::Notes, C::General},
        {"/usr/bin/chromium", "ChatGPT", C::AIChat, C::AIChat},
        {"/usr/bin/chromium", "ChatGPT - Inbox", C::Email, C::Email},
        {"/usr/bin/chromium", "Claude", C::AIChat, C::AIChat},
        {"/usr/bin/chromium", "News", C::General, C::General},
        {"/usr/bin/CODE", "x", C::Code, C::Code},  // process names are lower-cased first
        {"/weird/\xff\xfe", "x", C::General, C::General},
        {"/", "x", C::General, C::General},
    };
    // Both classifiers get the same optional window, so a difference between the columns can come
    // only from their rules. The streamed path and title name the failing row.
    for (const auto& c : cases) {
        auto window = std::optional<ForegroundWindow>(win(c.exe, c.title));
        EXPECT_EQ(classify_window(window), c.active) << c.exe << " | " << c.title;
        EXPECT_EQ(app_context_of(window).category, c.captured) << c.exe << " | " << c.title;
    }
    // No focused window is an ordinary input and yields General.
    EXPECT_EQ(classify_window(std::nullopt), C::General);
}

// The captured side is compared by editor type alone, while the detected side is compared field by
// field.
struct IdeCase {
    const char* exe;
    const char* title;
    IdeType captured;
    IdeContext detected;  // window_title is checked separately
};

// The order of checks matters when a name fits several editors: "windsurf-code" contains "code",
// yet detection says Windsurf while the capture says VSCode. Detection also accepts a title as
// evidence, so the "electron" process titled "x.rs - Visual Studio Code" is VSCode there and None
// in the capture.
TEST(Classification, IdeDetectionTwoRuleSets) {
    using I = IdeType;
    using L = Language;
    // Expected when detection finds no editor. The title is then not searched for a file, so
    // Firefox showing "main.rs - GitHub" reports no file and no language.
    auto none = IdeContext{};
    // Leaves window_title blank because the loop compares that field with the row's own title.
    auto ctx = [](I ide, L lang, std::optional<std::string> file, std::optional<std::string> ext, bool chat) {
        return IdeContext{ide, lang, std::move(file), std::move(ext), chat, ""};
    };
    // In "● main.rs - project - Visual Studio Code" the marker goes, the text before the first
    // separator is the file, and "rs" gives Rust. The extension is lower-cased but the file name
    // keeps its case: "app.TSX" gives "tsx". "Makefile" passes as a file without an extension,
    // while "src/lib", "report.final draft" and "Welcome" yield none. Markers are order-sensitive:
    // "◯ • app.TSX" loses both, but "• ◯ x.PY" keeps the circle.
    const std::vector<IdeCase> cases = {
        {"/usr/bin/windsurf-code", "x", I::VSCode, ctx(I::Windsurf, L::Unknown, "x", std::nullopt, false)},
        {"/usr/bin/cursor-code", "x", I::Cursor, ctx(I::Cursor, L::Unknown, "x", std::nullopt, false)},
        {"/usr/share/code/code", "● main.rs - project - Visual Studio Code", I::VSCode,
         ctx(I::VSCode, L::Rust, "main.rs", "rs", false)},
        {"/usr/share/code/code", "Welcome - Visual Studio Code", I::VSCode, ctx(I::VSCode, L::Unknown, {}, {}, false)},
        {"/usr/share/code/code", "Get Started - x", I::VSCode, ctx(I::VSCode, L::Unknown, {}, {}, false)},
        {"/usr/share/code/code", "Untitled", I::VSCode, ctx(I::VSCode, L::Unknown, {}, {}, false)},
        {"/usr/share/code/code", "Untitled-1 - x", I::VSCode, ctx(I::VSCode, L::Unknown, "Untitled-1", {}, false)},
        {"/usr/share/code/code", "CHAT — Copilot", I::VSCode, ctx(I::VSCode, L::Unknown, "CHAT", {}, true)},
        {"/usr/share/code/code", "report.final draft - x", I::VSCode, ctx(I::VSCode, L::Unknown, {}, {}, false)},
        {"/usr/share/code/code", "Makefile - proj", I::VSCode, ctx(I::VSCode, L::Unknown, "Makefile", {}, false)},
        {"/usr/share/code/code", "src/lib - proj", I::VSCode, ctx(I::VSCode, L::Unknown, {}, {}, false)},
        {"/usr/share/code/code", "• ◯ x.PY | y", I::VSCode, ctx(I::VSCode, L::Python, "◯ x.PY", "py", false)},
        {"/usr/share/code/code", "◯ • app.TSX – proj", I::VSCode, ctx(I::VSCode, L::TypeScript, "app.TSX", "tsx", false)},
        {"/usr/share/code/code", "data.äöü - x", I::VSCode, ctx(I::VSCode, L::Other, "data.äöü", "äöü", false)},
        {"/opt/cursor/cursor", "Composer - app.go", I::Cursor, ctx(I::Cursor, L::Unknown, "Composer", {}, true)},
        {"/opt/windsurf/windsurf", "Cascade | x.rb", I::Windsurf, ctx(I::Windsurf, L::Unknown, "Cascade", {}, true)},
        {"/opt/zed/zed", "lib.rs — zed", I::Zed, ctx(I::Zed, L::Rust, "lib.rs", "rs", false)},
        {"/opt/idea/bin/idea", "proj – Main.java", I::JetBrains, ctx(I::JetBrains, L::Unknown, "proj", {}, false)},
        {"/opt/pycharm", "app.py", I::JetBrains, ctx(I::JetBrains, L::Python, "app.py", "py", false)},
        {"/opt/clion/clion", "a.cpp", I::None, ctx(I::JetBrains, L::Cpp, "a.cpp", "cpp", false)},
        {"/usr/bin/java", "a.kt – IntelliJ IDEA", I::None, ctx(I::JetBrains, L::Kotlin, "a.kt", "kt", false)},
        {"/usr/bin/nvim", "init.lua", I::Vim, ctx(I::Vim, L::Other, "init.lua", "lua", false)},
        {"/opt/sublime_text", "notes.txt (x) - Sublime Text", I::Sublime, ctx(I::Sublime, L::Unknown, {}, {}, false)},
        {"/usr/bin/electron", "x.rs - Visual Studio Code", I::None, ctx(I::VSCode, L::Rust, "x.rs", "rs", false)},
        {"/usr/bin/electron", "Cursor Chat", I::None, ctx(I::Cursor, L::Unknown, {}, {}, true)},
        {"/opt/android-studio", "Main.kt", I::None, ctx(I::Other, L::Kotlin, "Main.kt", "kt", false)},
        {"/opt/visualstudio", "Main.kt", I::None, none},
        {"C:/devenv.exe", "Program.cs - Solution", I::None, none},
        {"/usr/bin/emacs", "init.el", I::None, ctx(I::Other, L::Other, "init.el", "el", false)},
        {"/usr/bin/firefox", "main.rs - GitHub", I::None, none},
    };
    for (const auto& c : cases) {
        auto window = std::optional<ForegroundWindow>(win(c.exe, c.title));
        EXPECT_EQ(app_context_of(window).ide_type, c.captured) << c.exe << " | " << c.title;
        // Detection works from the window alone and needs no earlier capture.
        IdeContext got = ide_context_of(window);
        const std::string label = std::string(c.exe) + " | " + c.title;
        EXPECT_EQ(got.ide_type, c.detected.ide_type) << label;
        EXPECT_EQ(got.language, c.detected.language) << label;
        // The names are optionals, so a missing file equals only a missing file and can't pass as
        // an empty name.
        EXPECT_EQ(got.file_name, c.detected.file_name) << label;
        EXPECT_EQ(got.file_extension, c.detected.file_extension) << label;
        EXPECT_EQ(got.is_chat_panel, c.detected.is_chat_panel) << label;
        // The title comes back untouched, markers included, even in rows where no editor was
        // found.
        EXPECT_EQ(got.window_title, c.title) << label;
    }
}

// The capture parses titles by looser rules than detection. It keeps the "●" marker in the file
// name, where detection removes it, and it looks for a file whatever the program is, so gedit and
// an unknown "x" are read too.
TEST(Classification, CaptureReadsFileAndChatPanelFromTheTitle) {
    auto vs = app_context_of(win("/usr/share/code/code", "● main.rs - project - Visual Studio Code"));
    EXPECT_EQ(vs.category, AppCategory::Code);
    EXPECT_EQ(vs.ide_type, IdeType::VSCode);
    EXPECT_EQ(vs.file_name, "● main.rs");
    EXPECT_EQ(vs.file_extension, "rs");
    EXPECT_EQ(vs.language, Language::Rust);
    EXPECT_TRUE(vs.is_chat_panel);  // "main" holds the letters a and i
    EXPECT_EQ(vs.window_title, "● main.rs - project - Visual Studio Code");

    // The capture cuts at the first hyphen even without spaces around it. "notes.backup-2024"
    // becomes "notes.backup", whose extension "backup" is not a known one and so gives Other.
    auto backup = app_context_of(win("/usr/bin/gedit", "notes.backup-2024 - Editor"));
    EXPECT_EQ(backup.file_name, "notes.backup");
    EXPECT_EQ(backup.file_extension, "backup");
    EXPECT_EQ(backup.language, Language::Other);
    EXPECT_FALSE(backup.is_chat_panel);

    // An em dash ends the file part as a hyphen does, and the space before the name is trimmed.
    auto dashes = app_context_of(win("/usr/bin/x", " Readme.MD — long–title"));
    EXPECT_EQ(dashes.file_name, "Readme.MD");
    EXPECT_EQ(dashes.file_extension, "MD");  // the capture keeps the extension's case
    EXPECT_EQ(dashes.language, Language::Markdown);

    // Without a dot the capture reports no file at all, and the language is Unknown. Other is kept
    // for an extension that was found but not recognised.
    auto no_file = app_context_of(win("/usr/bin/x", "Terminal"));
    EXPECT_FALSE(no_file.file_name);
    EXPECT_FALSE(no_file.file_extension);
    EXPECT_EQ(no_file.language, Language::Unknown);

    // A name ending in a dot still counts as having an extension, so the language is Other and not
    // Unknown.
    auto trailing_dot = app_context_of(win("/usr/bin/x", "file. - x"));
    EXPECT_EQ(trailing_dot.file_extension, "");
    EXPECT_EQ(trailing_dot.language, Language::Other);
}

// Each capture must overwrite every field. If it only filled in what it found, "lib.rs" and Rust
// would linger after the switch to Slack.
TEST(Classification, CaptureReplacesTheWholeStoredContext) {
    AppState state;
    FakeForegroundWindow source;
    // The source is passed by pointer, so changing its window here decides what the next capture
    // reads.
    source.window = win("/usr/share/code/code", "lib.rs - Visual Studio Code");
    capture_app_context(state, &source);
    EXPECT_EQ(state.app_context.get().file_name, "lib.rs");

    source.window = win("/usr/bin/slack", "Slack");
    capture_app_context(state, &source);
    AppContext second = state.app_context.get();
    EXPECT_EQ(second.category, AppCategory::Chat);
    EXPECT_EQ(second.ide_type, IdeType::None);
    EXPECT_FALSE(second.file_name);
    EXPECT_EQ(second.language, Language::Unknown);

    source.window.reset();  // no focused window: the default context
    capture_app_context(state, &source);
    AppContext empty = state.app_context.get();
    EXPECT_EQ(empty.category, AppCategory::General);
    EXPECT_EQ(empty.window_title, "");
    EXPECT_FALSE(empty.is_chat_panel);

    // A null source is accepted and gives the same General category as a source without a focused
    // window.
    capture_app_context(state, nullptr);
    EXPECT_EQ(state.app_context.get().category, AppCategory::General);
    EXPECT_EQ(classify_active_app(static_cast<ForegroundWindowSource*>(nullptr)), AppCategory::General);
}

// The comparison is on the exact text, so renaming or reordering the keys fails here. Missing
// values are written as null and the keys stay present.
TEST(Classification, IdeContextJson) {
    FakeForegroundWindow source;
    EXPECT_EQ(to_json_text(ide_context_to_json(detect_ide_context(&source))),
              R"({"ide_type":"None","language":"Unknown","file_name":null,"file_extension":null,)"
              R"("is_chat_panel":false,"window_title":""})");
    // The file comes from the first part of the title and the chat flag from "Copilot Chat" in the
    // second. The language is written as "CSharp", not the display form "C#".
    source.window = win("/usr/share/code/code", "Program.CS - Copilot Chat - Visual Studio Code");
    EXPECT_EQ(to_json_text(ide_context_to_json(detect_ide_context(&source))),
              R"({"ide_type":"VSCode","language":"CSharp","file_name":"Program.CS","file_extension":"cs",)"
              R"("is_chat_panel":true,"window_title":"Program.CS - Copilot Chat - Visual Studio Code"})");
}

}  // namespace
}  // namespace zonvo
