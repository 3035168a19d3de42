#include "app/app_configuration.h"

#include <iterator>

#include "core/folders.h"
#include "shell/embedded_files.h"
#include "shell/permissions.h"
#include "updater/updater_settings.h"

#ifndef ZONVO_API_ORIGIN
#define ZONVO_API_ORIGIN "https://api.zonvo.app"
#endif

namespace zonvo {

namespace {

// The product emblem in its gold idle tone, 16 by 16: the microphone the pages show, drawn by the
// same generator as the pages' emblems and the bundle icons (frontend/scripts/make-emblems.mjs).
constexpr std::uint8_t kDefaultIconPixels[16 * 16 * 4] = {
#include "app/icons/default_icon_16.inc"
};

WindowIcon emblem_icon() {
    WindowIcon icon;
    icon.width = 16;
    icon.height = 16;
    icon.rgba.assign(std::begin(kDefaultIconPixels), std::end(kDefaultIconPixels));
    return icon;
}

}  // namespace

AppConfig build_app_config() {
    AppConfig config;
    config.package.product_name = "Zonvo";
    config.package.version = "1.0.45";
    config.identifier = kAppIdentifier;
    config.development_build = development_build();

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Zonvo";
    main.width = 920;
    main.height = 720;
    main.min_width = 800;
    main.min_height = 500;
    main.center = true;
    main.visible = false;
    config.windows.push_back(main);

    WindowConfig minibar;
    minibar.label = "minibar";
    minibar.url = "/minibar";
    minibar.title = "";
    minibar.width = 220;
    minibar.height = 90;
    minibar.resizable = false;
    minibar.decorations = false;
    minibar.transparent = true;
    minibar.always_on_top = true;
    minibar.skip_taskbar = true;
    minibar.shadow = false;
    minibar.background_color = std::array<std::uint8_t, 4>{0, 0, 0, 0};
    // Never focused: a dictation pasted while the minibar had the focus would land in it.
    minibar.focus = false;
    // A double click on its drag area must not turn it into a screen-sized transparent window.
    minibar.maximizable = false;
    config.windows.push_back(minibar);

    config.csp = {
        {"default-src", {"'self'"}},
        {"base-uri", {"'none'"}},
        {"frame-ancestors", {"'none'"}},
        {"object-src", {"'none'"}},
        {"connect-src", {"'self'", ZONVO_API_ORIGIN}},
        {"img-src", {"'self'", "data:", "asset:"}},
        {"font-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
    };
    config.default_icon = emblem_icon();
    config.frontend_files = &embedded_frontend_files();
    config.permissions = &permission_data();
    config.plugins["updater"] = updater_settings_json(updater_settings());
    return config;
}

}  // namespace zonvo
