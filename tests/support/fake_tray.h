#pragma once
// Stand-ins for the two kinds of system tray a desktop offers, for tests: a StatusNotifierWatcher
// on a session bus (the D-Bus tray of KDE, of GNOME's indicator extension and of most panels) and
// an XEmbed system tray (the client that owns the X selection _NET_SYSTEM_TRAY_S<screen>). Each
// ends as a panel that quits would: its connection closes.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zonvo::testing {

// A dbus-daemon of the test's own, ended with the object.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }

  private:
    std::string address_;
    pid_t pid_ = -1;
};

// Owns the watcher's name on the bus at `address` and answers as a watcher does, on a thread of
// its own. `host` says whether a host (a panel's tray) is registered with it.
class FakeStatusNotifierWatcher {
  public:
    FakeStatusNotifierWatcher(const std::string& address, bool host);
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    // True once the bus has given it the name.
    bool running() const;
    // A host registers or goes, told with the watcher's signal.
    void set_host(bool host);
    // The items registered with it so far (their bus names or paths).
    std::vector<std::string> items() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Owns the XEmbed tray selection of the default screen of $DISPLAY through a connection of its
// own; embeds nothing.
class FakeXEmbedTray {
  public:
    FakeXEmbedTray();
    ~FakeXEmbedTray();
    FakeXEmbedTray(const FakeXEmbedTray&) = delete;
    FakeXEmbedTray& operator=(const FakeXEmbedTray&) = delete;

    bool running() const { return display_ != nullptr; }

  private:
    void* display_ = nullptr;
};

}  // namespace zonvo::testing
