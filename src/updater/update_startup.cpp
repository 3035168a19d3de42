/*
 * Settles the update trial of the running copy and serves the notice left by a failed one. The
 * startup step and both commands first work out from /proc/self/exe which installation and version
 * they belong to; a copy outside an installed layout gets false or null and changes nothing. At
 * startup the trial is settled before the notice is read, because settling can itself write that
 * notice.
 */
#include "updater/update_startup.h"

#include "core/logging.h"
#include "updater/install_layout.h"
#include "updater/update_trial.h"
#include "updater/updater_service.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

struct OwnInstallation {
    InstallLayout layout;
    std::string version;
};

std::optional<OwnInstallation> own_installation() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto layout = installed_layout_of(self);
    auto version = installed_version_of(self);
    if (!layout || !version) return std::nullopt;
    return OwnInstallation{*layout, *version};
}

}  // namespace

bool settle_updates_at_start(App& app) {
    auto own = own_installation();
    if (!own) return false;
    auto settled = settle_trial_at_start(own->layout, own->version);
    // A failure here is only logged: the notice is still read and the sweep still runs.
    if (!settled) {
        log_error("zonvo_lib::updater", "Failed to settle the update trial",
                  {log_text("error", settled.error())});
    } else if (*settled == TrialAtStart::Confirmed) {
        log_info("zonvo_lib::updater", "This version started; it is current now",
                 {log_text("version", own->version)});
    }
    auto notice = read_update_notice(own->layout);
    if (notice) {
        log_warn("zonvo_lib::updater", "An update did not start; the version before runs again",
                 {log_text("version", notice->version), log_text("running", notice->running),
                  log_text("reason", notice->reason)});
    }
    InstallLayout layout = own->layout;
    // Once spawned, the sweep can outlive this call, so it holds its own copy of the layout
    // instead of a reference into `own`.
    auto sweep = [layout] {
        if (std::size_t n = remove_stale_update_files(layout); n > 0)
            log_info("zonvo_lib::updater", "Removed leftovers of an interrupted update",
                     {log_display("count", static_cast<long long>(n))});
    };
    if (app.runtime)
        app.runtime->spawn(sweep);
    else
        sweep();
    // Reflects what was on disk after settling, so a notice from an earlier start counts too until
    // it is dismissed.
    return notice.has_value();
}

Result<Json> get_update_notice_command(Invocation&) {
    auto own = own_installation();
    if (!own) return Json(nullptr);
    auto notice = read_update_notice(own->layout);
    if (!notice) return Json(nullptr);
    return Json(*notice);
}

Result<Json> dismiss_update_notice_command(Invocation&) {
    auto own = own_installation();
    if (!own) return Json(nullptr);
    if (auto s = dismiss_update_notice(own->layout); !s) return fail(s.error());
    return Json(nullptr);
}

}  // namespace zonvo
