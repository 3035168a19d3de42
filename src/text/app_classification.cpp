/*
 * Works out from the foreground window's process name and title what kind of application is in
 * use, which editor it is and which file is open. Each public entry first asks the window source
 * and then hands the optional window to a function that works on that value alone, so no window
 * gives a default result. Tests run on lower-cased copies of process name and title, while file
 * names are cut from the title as written. The tests are ordered chains where the first hit wins,
 * so moving a branch changes results. The three classifiers keep separate word lists, and a change
 * in one does not reach the others.
 */
#include "text/app_classification.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "core/unicode.h"
#include "platform/desktop.h"
#include "text/app_matching.h"
#include "text/app_names.h"
#include "text/unicode_chars.h"

namespace zonvo {

namespace {

using Words = std::initializer_list<std::string_view>;

// A plain substring test with exact letter case: callers pass lower-cased text, so the words must
// be lower-case too. "vim" also hits "gvim".
bool contains_any(std::string_view text, Words words) {
    for (auto word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// The span points into the caller's braced list, which lives just until the end of the calling
// expression.
bool matches(std::string_view process, Words words) {
    return process_name_matches(process, std::span<const std::string_view>(words.begin(), words.size()));
}

// Having no source and getting no window from it both come out as an empty optional.
std::optional<ForegroundWindow> query(ForegroundWindowSource* source) {
    if (!source) return std::nullopt;
    auto window = source->query();
    if (!window) return std::nullopt;
    return std::move(*window);
}

ForegroundWindowSource* foreground_of(App& app) { return app.desktop ? app.desktop->foreground : nullptr; }

// Capture rule for the file: the first piece of the title before any hyphen or dash.
void capture_file(std::string_view title, AppContext& context) {
    std::size_t cut = title.size();
    for (std::string_view separator : {std::string_view("-"), std::string_view("—"), std::string_view("–")}) {
        // find gives npos, the largest value, for an absent separator, so min then keeps the
        // earlier cut. "main.rs - zonvo" is cut at 8 and trimmed to "main.rs", which gives the
        // extension "rs".
        cut = std::min(cut, title.find(separator));
    }
    std::string piece(trim_unicode(title.substr(0, cut)));
    auto dot = piece.rfind('.');
    if (dot == std::string::npos) return;
    context.file_extension = piece.substr(dot + 1);
    context.language = language_from_extension(*context.file_extension);
    // Moved last, since the extension is copied out of piece above.
    context.file_name = std::move(piece);
}

// The marker must not be empty: every text starts with an empty one, so the loop would not end. "●
// ● main.rs" with "● " leaves "main.rs".
std::string_view strip_leading_repeats(std::string_view text, std::string_view marker) {
    while (text.starts_with(marker)) text.remove_prefix(marker.size());
    return text;
}

bool is_short_alphanumeric_extension(std::string_view tail) {
    // The limit of 10 counts bytes, so letters outside ASCII use it up faster.
    if (tail.empty() || tail.size() > 10) return false;
    std::size_t pos = 0;
    while (pos < tail.size()) {
        if (!is_alphanumeric(next_char(tail, pos))) return false;
    }
    return true;
}

void detect_file(std::string_view title, IdeContext& context) {
    std::string_view part = title;
    // Separators are tried in this order, not by their place in the title: "a - b — c" is cut at
    // the long dash and gives "a - b".
    for (std::string_view separator : {" — ", " – ", " - ", " | "}) {
        if (auto at = title.find(separator); at != std::string_view::npos) {
            part = title.substr(0, at);
            break;
        }
    }
    // Trimming comes first so that a marker stands at the very start, where the stripping looks
    // for it, and again afterwards for space left behind it.
    part = trim_unicode(part);
    part = strip_leading_repeats(part, "● ");
    part = strip_leading_repeats(part, "◯ ");
    part = strip_leading_repeats(part, "• ");
    part = trim_unicode(part);
    if (part.empty() || part.find("Welcome") != std::string_view::npos ||
        part.find("Get Started") != std::string_view::npos || part == "Untitled") {
        return;
    }
    // "main.RS" keeps its name as written and gets the extension "rs". In "notes.v2 draft" the
    // tail "v2 draft" has a space, so it is no extension and the test below decides.
    if (auto dot = part.rfind('.'); dot != std::string_view::npos) {
        std::string_view tail = part.substr(dot + 1);
        if (is_short_alphanumeric_extension(tail)) {
            context.file_name = std::string(part);
            context.file_extension = to_lower_unicode(tail);
            context.language = language_from_extension(tail);
            return;
        }
    }
    // A single word such as "Makefile" is taken as a file name without extension or language; text
    // with a space or a slash is more likely a project title or a path and sets nothing.
    if (part.find_first_of(" /\\") != std::string_view::npos) return;
    context.file_name = std::string(part);
}

}  // namespace

// The keys are present in each reply; an unknown file name or extension is written as null.
Json ide_context_to_json(const IdeContext& context) {
    Json out = Json::object();
    out["ide_type"] = ide_type_name(context.ide_type);
    out["language"] = language_name(context.language);
    out["file_name"] = context.file_name ? Json(*context.file_name) : Json(nullptr);
    out["file_extension"] = context.file_extension ? Json(*context.file_extension) : Json(nullptr);
    out["is_chat_panel"] = context.is_chat_panel;
    out["window_title"] = context.window_title;
    return out;
}

// "/usr/bin/Code" gives "code". A name that is empty or not valid UTF-8 gives an empty string,
// which none of the substring tests match, so the title alone can still decide.
std::string process_name_of(const ForegroundWindow& window) {
    std::string name = std::filesystem::path(window.executable_path).filename().string();
    if (name.empty() || !is_valid_utf8(name)) return {};
    return to_lower_unicode(name);
}

AppCategory classify_window(const std::optional<ForegroundWindow>& window) {
    if (!window) return AppCategory::General;
    const std::string process = process_name_of(*window);
    const std::string title = to_lower_unicode(window->title);
    // The title counts here as much as the process, and this comes first, so a browser showing an
    // inbox is Email. The space in " mail" asks for a word that starts with it and does not open
    // the title.
    if (matches(process, {"outlook", "thunderbird", "mailspring", "mailbird"}) ||
        contains_any(title, {"gmail", " mail", "inbox"})) {
        return AppCategory::Email;
    }
    if (matches(process, {"slack", "discord", "teams", "messages", "telegram", "whatsapp", "signal"})) {
        return AppCategory::Chat;
    }
    if (matches(process, {"code", "cursor", "idea64", "idea", "devenv", "sublime_text", "vim", "nvim", "gvim",
                          "emacs", "notepad++", "atom", "zed"})) {
        return AppCategory::Code;
    }
    if (matches(process, {"notion", "obsidian", "onenote", "evernote", "bear", "typora", "logseq"})) {
        return AppCategory::Notes;
    }
    // Last on purpose of order: an editor already recognised by its process stays Code even with
    // "copilot" in its title.
    if (contains_any(title, {"chatgpt", "claude", "perplexity", "gemini", "copilot"})) return AppCategory::AIChat;
    return AppCategory::General;
}

// Category and editor type are chosen by two independent chains, so a window can be Email by its
// title and still VSCode by its process. Process names are tested by substring here, where
// classify_window uses process_name_matches.
AppContext app_context_of(const std::optional<ForegroundWindow>& window) {
    AppContext context;
    if (!window) return context;
    const std::string process = process_name_of(*window);
    const std::string title = to_lower_unicode(window->title);

    if (contains_any(process, {"outlook", "thunderbird"}) || contains_any(title, {"gmail", "mail", "inbox"})) {
        context.category = AppCategory::Email;
    } else if (contains_any(process, {"slack", "discord", "teams", "messages", "telegram", "whatsapp", "signal"})) {
        context.category = AppCategory::Chat;
    } else if (contains_any(process,
                            {"code", "cursor", "idea", "studio", "sublime", "vim", "nvim", "emacs", "notepad++"})) {
        context.category = AppCategory::Code;
    } else if (contains_any(process, {"notion", "obsidian", "onenote", "evernote", "bear", "typora"})) {
        context.category = AppCategory::Notes;
    } else if (contains_any(title, {"chatgpt", "claude", "perplexity", "gemini", "copilot"})) {
        context.category = AppCategory::AIChat;
    }

    if (contains_any(process, {"code"}) && !contains_any(process, {"cursor"})) {
        context.ide_type = IdeType::VSCode;
    } else if (contains_any(process, {"cursor"})) {
        context.ide_type = IdeType::Cursor;
    } else if (contains_any(process, {"windsurf"})) {
        context.ide_type = IdeType::Windsurf;
    } else if (contains_any(process, {"idea", "pycharm", "webstorm"})) {
        context.ide_type = IdeType::JetBrains;
    } else if (contains_any(process, {"vim", "nvim"})) {
        context.ide_type = IdeType::Vim;
    } else if (contains_any(process, {"sublime"})) {
        context.ide_type = IdeType::Sublime;
    } else if (contains_any(process, {"zed"})) {
        context.ide_type = IdeType::Zed;
    }

    context.is_chat_panel = contains_any(title, {"chat", "copilot", "assistant", "ai"});
    // Gets the title as written, not the lower-cased copy, so the file name and extension keep
    // their letter case.
    capture_file(window->title, context);
    context.window_title = window->title;
    return context;
}

// Process names are tried before most title tests, because a title may mention another program.
// With process "electron" and title "main.rs - zonvo - Visual Studio Code" no process test hits,
// the title gives VSCode, and detect_file then finds "main.rs" and "rs".
IdeContext ide_context_of(const std::optional<ForegroundWindow>& window) {
    IdeContext context;
    if (!window) return context;
    const std::string p = process_name_of(*window);
    const std::string t = to_lower_unicode(window->title);
    context.window_title = window->title;

    // The exclusions leave a process name that also contains "cursor" or "windsurf" to the
    // branches below. Chat panels are told by words in the title that differ from editor to
    // editor.
    if (contains_any(p, {"code"}) && !contains_any(p, {"cursor", "windsurf"})) {
        context.ide_type = IdeType::VSCode;
        context.is_chat_panel = contains_any(t, {"copilot", "chat"});
    } else if (contains_any(p, {"cursor"})) {
        context.ide_type = IdeType::Cursor;
        context.is_chat_panel = contains_any(t, {"chat", "composer"});
    } else if (contains_any(p, {"windsurf"})) {
        context.ide_type = IdeType::Windsurf;
        context.is_chat_panel = contains_any(t, {"cascade", "chat"});
    } else if (contains_any(p, {"zed"})) {
        context.ide_type = IdeType::Zed;
    } else if (contains_any(p, {"idea", "pycharm", "webstorm", "phpstorm", "goland", "rustrover", "rider", "clion",
                                "datagrip"}) ||
               contains_any(t, {"– intellij", "– pycharm", "– webstorm"})) {
        context.ide_type = IdeType::JetBrains;
    } else if (contains_any(p, {"vim", "nvim"})) {
        context.ide_type = IdeType::Vim;
    } else if (contains_any(p, {"sublime"})) {
        context.ide_type = IdeType::Sublime;
    } else if (contains_any(t, {"visual studio code"})) {
        context.ide_type = IdeType::VSCode;
        context.is_chat_panel = contains_any(t, {"copilot", "chat"});
    } else if (contains_any(t, {"cursor"})) {
        context.ide_type = IdeType::Cursor;
        context.is_chat_panel = contains_any(t, {"chat", "composer"});
    } else if (contains_any(p, {"studio"}) && !contains_any(p, {"visual"})) {
        context.ide_type = IdeType::Other;
    } else if (contains_any(p, {"emacs", "notepad++"})) {
        context.ide_type = IdeType::Other;
    } else {
        // Not an editor: the title is kept, but no file is looked for, so a web page title is not
        // taken for a file name.
        return context;
    }
    detect_file(window->title, context);
    return context;
}

AppCategory classify_active_app(ForegroundWindowSource* source) { return classify_window(query(source)); }
AppCategory classify_active_app(App& app) { return classify_active_app(foreground_of(app)); }
IdeContext detect_ide_context(ForegroundWindowSource* source) { return ide_context_of(query(source)); }
IdeContext detect_ide_context(App& app) { return detect_ide_context(foreground_of(app)); }

void capture_app_context(AppState& state, ForegroundWindowSource* source) {
    // The window is queried and the context built before the lock is taken, so the lock covers
    // just the assignment. Without a window the earlier context is replaced by a default one and
    // does not linger.
    AppContext context = app_context_of(query(source));
    *state.app_context.lock() = std::move(context);
}

void capture_app_context(App& app) { capture_app_context(app.state(), foreground_of(app)); }

}  // namespace zonvo
