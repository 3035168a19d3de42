#pragma once
// The shell users see: GTK 3 windows with WebKitGTK web views made from the window records, pages
// served from the embedded files through the app's own URI scheme, the bridge through a script
// message handler, the tray icon, global shortcuts over X11 and the single-instance lock.
#include <memory>
#include <string>
#include <vector>

#include "shell/shell_backend.h"

namespace zonvo {

class GtkShell : public ShellBackend {
public:
    GtkShell();
    ~GtkShell() override;

    // ---- options, before build ----
    void enable_loopback_door(bool on);
    // The launch's arguments, handed to a running instance instead when there is one.
    void set_launch_arguments(std::vector<std::string> args);

    Status build(App& app, const AppConfig& config, InvokeHandler invoke) override;
    int run(App& app, const SetupStep& setup) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True when an X display can be reached ($DISPLAY is set).
bool x11_display_available();

}  // namespace zonvo
