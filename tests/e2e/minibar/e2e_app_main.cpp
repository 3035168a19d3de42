// The app as users run it without windows on screen, plus what a test needs to work the hotkey
// without a keyboard: a shortcut grabber that takes every combination, and the command
// "test_shortcut_event" that reports a press or release of a registered combination to the page
// that registered it. This program is built only with the tests; the shipped app has neither.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_configuration.h"
#include "app/command_table.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "core/dispatcher.h"
#include "core/thread_name.h"
#include "shell/global_shortcuts.h"
#include "shell/headless_shell.h"
#include "shell/loopback_door.h"

namespace {

zonvo::HeadlessShell* g_shell = nullptr;

class AcceptingGrabber : public zonvo::ShortcutGrabber {
public:
    zonvo::Result<std::uint32_t> grab(const zonvo::ShortcutKey& key) override {
        std::lock_guard lock(mutex_);
        std::uint32_t id = next_++;
        grabs_[id] = key;
        return id;
    }
    void ungrab(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        grabs_.erase(id);
    }
    std::optional<std::uint32_t> find(const zonvo::ShortcutKey& key) {
        std::lock_guard lock(mutex_);
        for (const auto& [id, grabbed] : grabs_)
            if (grabbed == key) return id;
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, zonvo::ShortcutKey> grabs_;
};

AcceptingGrabber g_grabber;

// `shortcut` (text), `state` ("Pressed" or "Released").
zonvo::Result<zonvo::Json> test_shortcut_event_command(zonvo::Invocation& inv) {
    auto text = zonvo::arg_text(inv, "shortcut");
    if (!text) return zonvo::fail(text.error());
    auto state = zonvo::arg_text(inv, "state");
    if (!state) return zonvo::fail(state.error());
    if (*state != "Pressed" && *state != "Released") return zonvo::fail("Unknown key state: " + *state);
    auto key = zonvo::parse_shortcut(*text);
    if (!key) return zonvo::fail(key.error());
    auto id = g_grabber.find(*key);
    if (!id) return zonvo::fail("Shortcut not registered: " + *text);
    g_shell->hub()->shortcuts().key_event(*id, *state == "Pressed");
    return zonvo::Json();
}

}  // namespace

int main(int argc, char** argv) {
    zonvo::set_thread_name("main");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    static zonvo::HeadlessShell shell;
    g_shell = &shell;
    shell.enable_single_instance(arguments);
    shell.enable_loopback_door(true);

    static std::vector<zonvo::CommandRow> commands(zonvo::command_table().begin(), zonvo::command_table().end());
    commands.push_back({"test_shortcut_event", zonvo::Runs::Sync, &test_shortcut_event_command});

    zonvo::StartupParts parts;
    parts.shell = &shell;
    parts.commands = commands;
    parts.build_config = zonvo::build_app_config;
    parts.setup = [](zonvo::App& app) {
        shell.hub()->shortcuts().set_grabber(&g_grabber);
        return zonvo::setup_app(app);
    };
    parts.arguments = arguments;
    parts.second_instance = zonvo::on_second_instance;
    return zonvo::run_app(parts);
}
