#include "shell/global_shortcuts.h"

#include <algorithm>
#include <cctype>

#include <optional>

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

std::optional<std::string> keysym_of(const std::string& name) {
    if (name.size() == 1) {
        char c = name[0];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    }
    if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z') return name.substr(3);
    if (name.size() == 6 && name.starts_with("digit") && name[5] >= '0' && name[5] <= '9') return name.substr(5);
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
            n = n * 10 + (name[i] - '0');
        }
        if (name[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    struct K {
        std::string_view name, keysym;
    };
    static constexpr K kKeys[] = {
        {"space", "space"},         {"tab", "Tab"},                 {"enter", "Return"},
        {"return", "Return"},       {"escape", "Escape"},           {"esc", "Escape"},
        {"backspace", "BackSpace"}, {"delete", "Delete"},           {"del", "Delete"},
        {"insert", "Insert"},       {"home", "Home"},               {"end", "End"},
        {"pageup", "Prior"},        {"pagedown", "Next"},           {"up", "Up"},
        {"down", "Down"},           {"left", "Left"},               {"right", "Right"},
        {"arrowup", "Up"},          {"arrowdown", "Down"},          {"arrowleft", "Left"},
        {"arrowright", "Right"},    {"`", "grave"},                 {"backquote", "grave"},
        {"-", "minus"},             {"minus", "minus"},             {"=", "equal"},
        {"equal", "equal"},         {"[", "bracketleft"},           {"bracketleft", "bracketleft"},
        {"]", "bracketright"},      {"bracketright", "bracketright"}, {"\\", "backslash"},
        {"backslash", "backslash"}, {";", "semicolon"},             {"semicolon", "semicolon"},
        {"'", "apostrophe"},        {"quote", "apostrophe"},        {",", "comma"},
        {"comma", "comma"},         {".", "period"},                {"period", "period"},
        {"/", "slash"},             {"slash", "slash"},
    };
    for (const auto& k : kKeys) {
        if (k.name == name) return std::string(k.keysym);
    }
    return std::nullopt;
}

std::string invalid(std::string_view text, std::string_view why) {
    return "Invalid shortcut \"" + std::string(text) + "\": " + std::string(why);
}

}  // namespace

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
        out.modifiers |= *mod;
    }
    if (parts.back().empty()) return fail(invalid(text, "no key"));
    auto key = keysym_of(ascii_lower(parts.back()));
    if (!key) return fail(invalid(text, "unknown key \"" + std::string(parts.back()) + "\""));
    out.key = std::move(*key);
    return out;
}

void ShortcutService::set_grabber(ShortcutGrabber* grabber) {
    std::lock_guard g(mutex_);
    grabber_ = grabber;
}

Status ShortcutService::register_shortcuts(const std::vector<std::string>& texts,
                                           std::shared_ptr<PageChannel> channel) {
    std::lock_guard g(mutex_);
    std::vector<ShortcutKey> keys;
    for (const auto& text : texts) {
        auto key = parse_shortcut(text);
        if (!key) return fail(key.error());
        bool taken = std::any_of(registrations_.begin(), registrations_.end(),
                                 [&](const auto& r) { return r.second.key == *key; }) ||
                     std::find(keys.begin(), keys.end(), *key) != keys.end();
        if (taken) return fail("Failed to register shortcut \"" + text + "\": already registered");
        keys.push_back(std::move(*key));
    }
    if (!grabber_) return fail("Failed to register shortcut: global shortcuts need an X11 display");
    std::vector<std::uint32_t> done;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto id = grabber_->grab(keys[i]);
        if (!id) {
            for (auto d : done) {
                grabber_->ungrab(d);
                registrations_.erase(d);
            }
            return fail("Failed to register shortcut \"" + texts[i] + "\": " + id.error());
        }
        registrations_[*id] = Registration{texts[i], keys[i], channel, false};
        done.push_back(*id);
    }
    return ok();
}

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

void ShortcutService::key_event(std::uint32_t id, bool pressed) {
    std::shared_ptr<PageChannel> channel;
    Json message;
    {
        std::lock_guard g(mutex_);
        auto it = registrations_.find(id);
        if (it == registrations_.end()) return;
        Registration& r = it->second;
        if (r.down == pressed) return;
        r.down = pressed;
        channel = r.channel;
        message = Json::object();
        message["shortcut"] = r.text;
        message["id"] = id;
        message["state"] = pressed ? "Pressed" : "Released";
    }
    if (channel) channel->send(message);
}

}  // namespace zonvo
