#include "app/setup.h"

#include "app/database_setup.h"
#include "app/minibar_placement.h"
#include "core/logging.h"
#include "transcription/local_engine.h"
#include "updater/update_startup.h"

namespace zonvo {

namespace {

void place_minibar(App& app) {
    if (auto placed = position_minibar(app); !placed) {
        log_warn("zonvo_lib", "Failed to position minibar", {log_display("error", placed.error())});
    }
}

// Loads the stored local model in the background two seconds after start.
void start_model_preload(App& app) { preload_whisper_model(app); }

}  // namespace

Result<bool> is_onboarding_complete(App& app) {
    auto store = settings_store(app);
    if (!store) return fail(store.error());
    auto value = (*store)->get("onboarding_complete");
    return value && value->is_boolean() && value->get<bool>();
}

void show_and_focus_main(App& app) {
    if (!app.windows || !app.windows->exists("main")) return;
    if (app.windows->show("main")) (void)app.windows->set_focus("main");
}

void quit_app(App& app) {
    if (app.request_exit) app.request_exit(0);
}

void on_tray_icon_event(App& app, TrayClick click) {
    if (click == TrayClick::LeftRelease) show_and_focus_main(app);
}

void on_tray_menu_event(App& app, std::string_view id) {
    if (id == "quit") {
        quit_app(app);
    } else if (id == "show") {
        show_and_focus_main(app);
    } else if (id == "hide") {
        if (app.windows && app.windows->exists("main")) (void)app.windows->hide("main");
    }
}

void on_tray_availability(App& app, bool available) {
    if (available) {
        log_info("zonvo_lib", "A tray shows the Zonvo icon");
    } else {
        // The app copes (the main window takes the menu's place): nothing to warn about.
        log_info("zonvo_lib",
                 "No tray on this desktop shows the Zonvo icon: the main window offers Quit Zonvo, "
                 "and a second launch shows it");
    }
    if (app.events) {
        (void)app.events->emit("tray-availability-changed", Json{{"available", available}});
    }
}

bool on_main_window_event(App& app, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return false;
    if (app.windows) (void)app.windows->hide("main");
    return true;
}

void on_second_instance(App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
    show_and_focus_main(app);
}

Status setup_app(App& app) {
    if (!app.tray) return fail("Failed to create tray icon: the shell has no tray");
    TraySpec tray;
    tray.items = {{"show", "Show Window"}, {"hide", "Hide Window"}, {"quit", "Quit Zonvo"}};
    tray.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
    tray.on_icon = [&app](TrayClick click) { on_tray_icon_event(app, click); };
    tray.on_available = [&app](bool available) { on_tray_availability(app, available); };
    if (auto made = app.tray->create_tray(std::move(tray)); !made) return made;

    // The windows take their places before the database is opened: its key takes a good part of
    // a second to work out, and the windows should not wait for it to appear.
    place_minibar(app);
    // Until the window manager has framed the minibar, its frame's borders are not known: once they
    // are, the minibar takes its place again, by the size it has with them.
    if (app.windows && app.windows->exists("minibar")) {
        (void)app.windows->set_event_handler("minibar", [&app](WindowEvent e) {
            if (e == WindowEvent::Framed) place_minibar(app);
            return false;
        });
    }
    auto onboarded = is_onboarding_complete(app);
    const bool main_shown = !onboarded || !*onboarded;
    if (main_shown) show_and_focus_main(app);

    // Off the window thread, which paints the windows meanwhile; a database that cannot be used
    // as it is gets the user's attention in the main window.
    start_database_setup(app, main_shown);

    start_model_preload(app);

    if (app.windows && app.windows->exists("main")) {
        (void)app.windows->set_event_handler("main", [&app](WindowEvent e) { return on_main_window_event(app, e); });
    }

    // Last: the windows are up and the set-up went through, which is what a new version confirms.
    // A version given up on is told of in the main window.
    if (settle_updates_at_start(app)) show_and_focus_main(app);
    return ok();
}

}  // namespace zonvo
