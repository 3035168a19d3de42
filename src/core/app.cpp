/*
 * Installs the managed state unless one is already held, and opens the settings store through its
 * service; both report failure as a value.
 */
#include "core/app.h"

namespace zonvo {

Status App::manage(std::unique_ptr<AppState> state) {
    if (state_) {
        return fail("state for type 'zonvo_lib::commands::AppState' is already being managed");
    }
    state_ = std::move(state);
    return ok();
}

Result<std::shared_ptr<SettingsStore>> settings_store(App& app) {
    if (!app.settings) return fail("settings store service is not registered");
    return app.settings->open(kSettingsFileName);
}

}  // namespace zonvo
