#include "app/app_configuration.h"

namespace zonvo {

AppConfig build_app_config() {
    AppConfig config;
    config.package.product_name = "Zonvo";
    config.package.version = "1.0.45";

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
    minibar.title = "Zonvo";
    minibar.width = 220;
    minibar.height = 90;
    minibar.resizable = false;
    minibar.decorations = false;
    minibar.transparent = true;
    minibar.always_on_top = true;
    minibar.skip_taskbar = true;
    minibar.shadow = false;
    // Never focused: a dictation pasted while the minibar had the focus would land in it.
    minibar.focus = false;
    minibar.maximizable = false;
    config.windows.push_back(minibar);
    return config;
}

}  // namespace zonvo
