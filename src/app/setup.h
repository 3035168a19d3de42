#pragma once
// What makes the program live in the background once the shell runs: the tray, the first opening
// of the database, the minibar's place, the main window during onboarding, the model preload, and
// "close" on the main window turned into "hide".
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace zonvo {

// Runs once when the loop starts, after the windows exist. Fails only when the tray cannot be made.
Status setup_app(App& app);

// The settings key `onboarding_complete`; anything but a JSON bool reads as false.
Result<bool> is_onboarding_complete(App& app);

void show_and_focus_main(App& app);
void quit_app(App& app);

void on_tray_icon_event(App& app, TrayClick click);
void on_tray_menu_event(App& app, std::string_view id);
// A tray that shows the icon came or went: logged, and told to the pages as
// "tray-availability-changed" with `available`.
void on_tray_availability(App& app, bool available);
// True: the close was cancelled (the window is hidden instead).
bool on_main_window_event(App& app, WindowEvent event);
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

}  // namespace zonvo
