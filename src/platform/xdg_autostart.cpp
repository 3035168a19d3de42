/*
 * Turns start at login on and off by writing or deleting one desktop entry file, and reads its
 * state back from that file. All three operations get the path from entry_path, and nothing is
 * cached, so a change made by the user or the desktop shows at the next is_enabled.
 */
#include "platform/xdg_autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/folders.h"
#include "core/settings_store.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

// Desktop-entry Exec quoting: arguments with reserved characters go in double quotes with
// backslash escapes, so a path with blanks or quotes cannot change the command line.
std::string quote_exec_arg(const std::string& arg) {
    // An empty argument counts as not plain and becomes "", so it keeps its place on the command
    // line.
    bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
    if (plain) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // A percent sign starts a field code in Exec, so it is doubled: 50% becomes "50%%".
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

Result<fs::path> XdgAutostart::entry_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // A relative or empty XDG_CONFIG_HOME is ignored and $HOME/.config is used.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return fail("Failed to resolve the autostart folder: HOME is not set");
        base = fs::path(home) / ".config";
    }
    return base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
    auto path = entry_path();
    if (!path) return fail(path.error());
    std::ifstream in(*path);
    if (!in) return false;
    std::string line;
    bool hidden = false;
    // An entry with neither key counts as on; either of the two lines tested below is enough to
    // switch it off.
    bool enabled = true;
    while (std::getline(in, line)) {
        if (line == "Hidden=true") hidden = true;
        if (line == "X-GNOME-Autostart-enabled=false") enabled = false;
    }
    return !hidden && enabled;
}

Status XdgAutostart::enable() {
    auto path = entry_path();
    if (!path) return fail(path.error());
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return fail("Failed to create the autostart folder: " + ec.message());
    std::ostringstream exec;
    exec << quote_exec_arg(executable_.string());
    for (const auto& a : arguments_) exec << ' ' << quote_exec_arg(a);
    // This text has the enabled line and no Hidden line, so is_enabled reads the entry as on.
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << kProductName
          << "\nComment=Voice dictation\nExec=" << exec.str()
          << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return write_file_atomically(*path, entry.str());
}

Status XdgAutostart::disable() {
    auto path = entry_path();
    if (!path) return fail(path.error());
    std::error_code ec;
    // A file that is already gone is no error, so disabling twice succeeds.
    fs::remove(*path, ec);
    if (ec) return fail("Failed to remove the autostart entry: " + ec.message());
    return ok();
}

}  // namespace zonvo
