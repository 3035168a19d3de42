/*
 * Turns hotkey texts from pages into keys and modifiers, grabs them, and sends presses and
 * releases back through the page's channel. A text is parsed to a ShortcutKey, the grabber returns
 * an id for it, and ungrabbing and incoming key events both go by that id. Registrations are
 * compared by parsed key, so different spellings of one hotkey count as the same. The
 * registrations, the grabber pointer and the last refusal are guarded by mutex_, which is also
 * held during calls to the grabber; messages to a page are sent after it is released.
 */
#include "shell/global_shortcuts.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>

#include "core/logging.h"

namespace zonvo {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::uint32_t> modifier_of(const std::string& name) {
    struct M {
        std::string_view name;
        std::uint32_t mod;
    };
    // "Command" and "CommandOrControl" follow the Linux desktop: Super and Control.
    static constexpr M kMods[] = {
        {"shift", kModShift},          {"ctrl", kModControl},          {"control", kModControl},
        {"alt", kModAlt},              {"option", kModAlt},            {"super", kModSuper},
        {"meta", kModSuper},           {"cmd", kModSuper},             {"command", kModSuper},
        {"commandorcontrol", kModControl}, {"commandorctrl", kModControl}, {"cmdorctrl", kModControl},
        {"cmdorcontrol", kModControl},
    };
    for (const auto& m : kMods) {
        if (m.name == name) return m.mod;
    }
    return std::nullopt;
}

// One row gives both results for a key: keysym becomes ShortcutKey::key and position becomes
// ShortcutKey::position. Several spellings can share one result, as "esc" and "escape" do.
struct NamedKey {
    std::string_view name;  // lower case, as the text may write it
    std::string_view keysym;
    std::string_view position;
};

constexpr NamedKey kNamedKeys[] = {
    {"space", "space", "SPCE"},
    {"tab", "Tab", "TAB"},
    {"enter", "Return", "RTRN"},
    {"return", "Return", "RTRN"},
    {"escape", "Escape", "ESC"},
    {"esc", "Escape", "ESC"},
    {"backspace", "BackSpace", "BKSP"},
    {"delete", "Delete", "DELE"},
    {"del", "Delete", "DELE"},
    {"insert", "Insert", "INS"},
    {"home", "Home", "HOME"},
    {"end", "End", "END"},
    {"pageup", "Prior", "PGUP"},
    {"pagedown", "Next", "PGDN"},
    {"up", "Up", "UP"},
    {"down", "Down", "DOWN"},
    {"left", "Left", "LEFT"},
    {"right", "Right", "RGHT"},
    {"arrowup", "Up", "UP"},
    {"arrowdown", "Down", "DOWN"},
    {"arrowleft", "Left", "LEFT"},
    {"arrowright", "Right", "RGHT"},
    {"backquote", "grave", "TLDE"},
    {"minus", "minus", "AE11"},
    {"equal", "equal", "AE12"},
    {"bracketleft", "bracketleft", "AD11"},
    {"bracketright", "bracketright", "AD12"},
    {"backslash", "backslash", "BKSL"},
    {"semicolon", "semicolon", "AC10"},
    {"quote", "apostrophe", "AC11"},
    {"comma", "comma", "AB08"},
    {"period", "period", "AB09"},
    {"slash", "slash", "AB10"},
};

// Shares its order with kPunctuationKeysyms: key_of uses one index for both, so a key added here
// needs its keysym at the same place there.
constexpr PlacedKey kPunctuation[] = {
    {"`", "TLDE"}, {"-", "AE11"}, {"=", "AE12"}, {"[", "AD11"}, {"]", "AD12"}, {"\\", "BKSL"},
    {";", "AC10"}, {"'", "AC11"}, {",", "AB08"}, {".", "AB09"}, {"/", "AB10"},
};

constexpr std::string_view kPunctuationKeysyms[] = {
    "grave",     "minus",      "equal", "bracketleft", "bracketright", "backslash",
    "semicolon", "apostrophe", "comma", "period",      "slash",
};

std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Where each letter sits on a US keyboard: the place of a letter the layout cannot type.
std::string letter_position(char letter) {
    constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    constexpr std::string_view prefixes[] = {"AD", "AC", "AB"};
    for (std::size_t r = 0; r < 3; ++r) {
        auto at = rows[r].find(letter);
        if (at == std::string_view::npos) continue;
        // Columns count from 1: 'q' is the first of its row and gives "AD01", 'p' the tenth and
        // gives "AD10".
        return std::string(prefixes[r]) + two_digits(static_cast<int>(at) + 1);
    }
    return {};
}

// Expects a lower-case name. Single characters are tried first, then the "key" and "digit" forms,
// function keys and the named table, so "k" and "keyk" give the same result. Only letters set
// follows_layout.
std::optional<ShortcutKey> key_of(const std::string& name) {
    ShortcutKey out;
    auto letter = [&](char c) {
        out.key = std::string(1, c);
        out.position = letter_position(c);
        out.follows_layout = true;
        return out;
    };
    auto digit = [&](char c) {
        out.key = std::string(1, c);
        // Zero comes after nine on the number row: '1' gives "AE01", '9' gives "AE09" and '0'
        // gives "AE10".
        out.position = c == '0' ? "AE10" : std::string("AE0") + c;
        return out;
    };
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z') return letter(c);
        if (c >= '0' && c <= '9') return digit(c);
        for (std::size_t i = 0; i < std::size(kPunctuation); ++i) {
            if (kPunctuation[i].name == name) {
                out.key = kPunctuationKeysyms[i];
                out.position = kPunctuation[i].position;
                return out;
            }
        }
        return std::nullopt;
    }
    if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z')
        return letter(name[3]);
    if (name.size() == 6 && name.starts_with("digit") && name[5] >= '0' && name[5] <= '9')
        return digit(name[5]);
    // A lone "f" has been taken as a letter above, so what reaches this is "f" with one or two
    // more characters. No named key of that length starts with f, so returning early loses
    // nothing.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
            n = n * 10 + (name[i] - '0');
        }
        // "f05" is refused for its leading zero and "f25" for its range, while "f5" gives "F5" at
        // "FK05".
        if (name[1] == '0' || n < 1 || n > 24) return std::nullopt;
        out.key = "F" + std::to_string(n);
        out.position = "FK" + two_digits(n);
        return out;
    }
    for (const auto& k : kNamedKeys) {
        if (k.name == name) {
            out.key = k.keysym;
            out.position = k.position;
            return out;
        }
    }
    return std::nullopt;
}

std::string invalid(std::string_view text, std::string_view why) {
    return "Invalid shortcut \"" + std::string(text) + "\": " + std::string(why);
}

}  // namespace

// The last part must be the key and the parts before it modifiers. "Ctrl + Shift+K" splits into
// three trimmed parts; "Ctrl+" fails with "no key" and "Ctrl++" with "empty part", so the plus key
// cannot be named by its sign. A key without modifiers is accepted.
Result<ShortcutKey> parse_shortcut(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    ShortcutKey out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) return fail(invalid(text, "empty part"));
        auto mod = modifier_of(ascii_lower(parts[i]));
        if (!mod) return fail(invalid(text, "unknown modifier \"" + std::string(parts[i]) + "\""));
        // Or-ing makes a repeated modifier harmless: "Ctrl+Control+K" equals "Ctrl+K".
        out.modifiers |= *mod;
    }
    if (parts.back().empty()) return fail(invalid(text, "no key"));
    auto key = key_of(ascii_lower(parts.back()));
    if (!key) return fail(invalid(text, "unknown key \"" + std::string(parts.back()) + "\""));
    key->modifiers = out.modifiers;
    return *key;
}

std::span<const PlacedKey> punctuation_keys() {
    return kPunctuation;
}

// Changes the pointer only: earlier registrations are not grabbed again. The service does not
// delete the grabber, and a null pointer makes later registrations fail.
void ShortcutService::set_grabber(ShortcutGrabber* grabber) {
    std::lock_guard g(mutex_);
    grabber_ = grabber;
}

// All or nothing: the first loop checks every text before anything is grabbed, and the second
// undoes its own grabs if one fails. On success the shortcuts share the one channel.
Status ShortcutService::register_shortcuts(const std::vector<std::string>& texts,
                                           std::shared_ptr<PageChannel> channel) {
    std::lock_guard g(mutex_);
    // A hotkey that does nothing leaves nothing else to go on afterwards.
    auto refuse = [&](const std::string& text, std::string error) -> Status {
        log_warn("zonvo_lib::shell", "Hotkey could not be registered",
                 {log_text("hotkey", text), log_text("error", error)});
        refusal_.emplace(text, error);
        return fail(std::move(error));
    };
    std::vector<ShortcutKey> keys;
    for (const auto& text : texts) {
        auto key = parse_shortcut(text);
        if (!key) return refuse(text, key.error());
        // Looks at the registrations and at the keys already read from this same list, so with
        // "Ctrl+K" and "Control+K" in one call the second is refused.
        bool taken = std::any_of(registrations_.begin(), registrations_.end(),
                                 [&](const auto& r) { return r.second.key == *key; }) ||
                     std::find(keys.begin(), keys.end(), *key) != keys.end();
        if (taken)
            return refuse(text, "Failed to register shortcut \"" + text + "\": already registered");
        keys.push_back(std::move(*key));
    }
    // Checked even for an empty list, which is then refused under an empty text.
    if (!grabber_) {
        return refuse(texts.empty() ? std::string() : texts.front(),
                      "Failed to register shortcut: global shortcuts need an X11 display");
    }
    std::vector<std::uint32_t> done;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto id = grabber_->grab(keys[i]);
        if (!id) {
            // Takes back just the grabs of this call; shortcuts registered earlier stay.
            for (auto d : done) {
                grabber_->ungrab(d);
                registrations_.erase(d);
            }
            return refuse(texts[i],
                          "Failed to register shortcut \"" + texts[i] + "\": " + id.error());
        }
        registrations_[*id] = Registration{texts[i], keys[i], channel, false};
        done.push_back(*id);
    }
    // A success clears the stored refusal only when it concerns one of these texts, compared as
    // written.
    if (refusal_ && std::find(texts.begin(), texts.end(), refusal_->first) != texts.end())
        refusal_.reset();
    return ok();
}

// Texts are handled in turn, so an unreadable one stops the call with the earlier ones already
// released. A shortcut that is not registered is no error.
Status ShortcutService::unregister_shortcuts(const std::vector<std::string>& texts) {
    std::lock_guard g(mutex_);
    for (const auto& text : texts) {
        auto key = parse_shortcut(text);
        if (!key) return fail(key.error());
        for (auto it = registrations_.begin(); it != registrations_.end();) {
            if (it->second.key == *key) {
                if (grabber_) grabber_->ungrab(it->first);
                it = registrations_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return ok();
}

Status ShortcutService::unregister_all() {
    std::lock_guard g(mutex_);
    for (const auto& r : registrations_) {
        if (grabber_) grabber_->ungrab(r.first);
    }
    registrations_.clear();
    return ok();
}

Result<bool> ShortcutService::is_registered(std::string_view text) {
    auto key = parse_shortcut(text);
    if (!key) return fail(key.error());
    std::lock_guard g(mutex_);
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](const auto& r) { return r.second.key == *key; });
}

std::vector<std::string> ShortcutService::held_by(std::string_view label) {
    std::lock_guard g(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, r] : registrations_) {
        if (r.channel && r.channel->page().label == label) out.push_back(r.text);
    }
    return out;
}

std::optional<std::string> ShortcutService::refusal(std::string_view text) {
    std::lock_guard g(mutex_);
    if (refusal_ && refusal_->first == text) return refusal_->second;
    return std::nullopt;
}

std::map<std::string, std::string> ShortcutService::key_labels() {
    std::lock_guard g(mutex_);
    std::map<std::string, std::string> out;
    if (!grabber_) return out;
    std::vector<std::string> positions;
    for (const auto& k : punctuation_keys()) positions.emplace_back(k.position);
    auto labels = grabber_->labels_at(positions);
    // labels[i] belongs to punctuation_keys()[i]; the second bound guards against a longer answer,
    // and positions without a label are left out.
    for (std::size_t i = 0; i < labels.size() && i < punctuation_keys().size(); ++i) {
        if (labels[i]) out.emplace(punctuation_keys()[i].name, *labels[i]);
    }
    return out;
}

void ShortcutService::key_event(std::uint32_t id, bool pressed) {
    std::shared_ptr<PageChannel> channel;
    Json message;
    {
        std::lock_guard g(mutex_);
        auto it = registrations_.find(id);
        if (it == registrations_.end()) return;
        Registration& r = it->second;
        // Passes on changes of state only: a repeated press while the key is down is dropped, and
        // so is a second release in a row.
        if (r.down == pressed) return;
        r.down = pressed;
        channel = r.channel;
        message = Json::object();
        message["shortcut"] = r.text;
        message["id"] = id;
        message["state"] = pressed ? "Pressed" : "Released";
    }
    // Sent outside the lock; the copied shared_ptr keeps the channel alive even if the shortcut is
    // unregistered meanwhile.
    if (channel) channel->send(message);
}

}  // namespace zonvo
