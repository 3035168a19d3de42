/*
 * Finds the window that has the focus and the program behind it. Each query opens its own
 * connection, reads the window id from the root window, then that window's title and process id,
 * and follows the process's exe link under /proc. The window can close between these reads, so one
 * error trap covers them and is checked before the process id is used.
 */
#include "platform/x11_foreground_window.h"


#include <filesystem>
#include <optional>

#include "core/unicode.h"
#include "platform/x11_display.h"

namespace zonvo {

namespace {

struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;
    unsigned long items = 0;
};

// Reads a whole property; nullopt when the window lacks it.
std::optional<Property> read_property(Display* d, Window w, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length argument counts 32-bit units: 0x1FFFFFFF of them is just under 2 GiB, so one call
    // takes the whole value.
    if (XGetWindowProperty(d, w, name, 0, 0x1FFFFFFF, False, type, &actual, &format, &items, &after, &data) !=
        Success) {
        return std::nullopt;
    }
    std::optional<Property> out;
    if (actual != None && data) {
        // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, so 2 items take
        // 16 bytes here and not 8.
        std::size_t item_size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        out = Property{actual, format, std::string(reinterpret_cast<char*>(data), items * item_size), items};
    }
    if (data) XFree(data);
    return out;
}

std::optional<unsigned long> read_cardinal(Display* d, Window w, Atom name, Atom type) {
    auto p = read_property(d, w, name, type);
    if (!p || p->format != 32 || p->items < 1) return std::nullopt;
    return static_cast<unsigned long>(*reinterpret_cast<const long*>(p->bytes.data()));
}

// Code points 0x80 to 0xFF take two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string window_title(const X11Display& x, Window w) {
    Display* d = x.get();
    if (auto name = read_property(d, w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"))) {
        return sanitize_utf8(name->bytes);
    }
    auto name = read_property(d, w, XA_WM_NAME, AnyPropertyType);
    if (!name || name->format != 8) return {};
    if (name->type == XA_STRING) return latin1_to_utf8(name->bytes);
    if (name->type == x.atom("UTF8_STRING")) return sanitize_utf8(name->bytes);
    // COMPOUND_TEXT and the like: Xlib knows how to turn them into UTF-8.
    XTextProperty text{reinterpret_cast<unsigned char*>(name->bytes.data()), name->type, name->format, name->items};
    char** list = nullptr;
    int count = 0;
    std::string out;
    // A positive result counts characters that could not be converted and still comes with a list;
    // only negative values are failures.
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) out = sanitize_utf8(list[0]);
        XFreeStringList(list);
    }
    return out;
}

}  // namespace

Result<ForegroundWindow> X11ForegroundWindow::query() {
    auto x = X11Display::open();
    if (!x) return fail(x.error());
    Display* d = x->get();
    // Declared after the connection and so destroyed before it: the trap's destructor still syncs
    // on the display.
    X11ErrorTrap trap(d);

    auto active = read_cardinal(d, DefaultRootWindow(d), x->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active || *active == 0) return fail("no active window");
    const auto window = static_cast<Window>(*active);

    ForegroundWindow result;
    result.title = window_title(*x, window);
    auto pid = read_cardinal(d, window, x->atom("_NET_WM_PID"), XA_CARDINAL);
    // Checked before the pid, so a window that closed midway is reported as an X error and not as
    // one without a process.
    if (int error = trap.sync(); error != 0) return fail("cannot read the active window: " + trap.describe(error));
    if (!pid || *pid == 0) return fail("the active window names no process");

    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
    if (ec) return fail("cannot read the executable of process " + std::to_string(*pid) + ": " + ec.message());
    std::string path = exe.string();
    // A program replaced on disk while running still names its file.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    result.executable_path = std::move(path);
    return result;
}

}  // namespace zonvo
