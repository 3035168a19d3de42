#include "updater/updater_plugin.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/dispatcher.h"
#include "core/logging.h"
#include "shell/bridge_hub.h"
#include "updater/restart.h"
#include "updater/semantic_version.h"
#include "updater/update_trial.h"
#include "updater/updater_service.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

// What "check" hands to the page, held for its window.
struct HeldUpdate {
    OfferedUpdate update;
};

// A downloaded, verified package; the file goes when the page closes the handle.
struct HeldPackage {
    explicit HeldPackage(fs::path f) : file(std::move(f)) {}
    HeldPackage(const HeldPackage&) = delete;
    HeldPackage& operator=(const HeldPackage&) = delete;
    fs::path file;
    ~HeldPackage() {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
};

struct State {
    State(App& a, UpdaterService s) : app(a), service(std::move(s)) {}
    App& app;
    UpdaterService service;
    std::atomic<bool> installing{false};
};

Json update_record(std::uint32_t rid, const OfferedUpdate& u) {
    Json r = Json::object();
    r["rid"] = rid;
    r["currentVersion"] = u.current_version;
    r["version"] = u.version;
    r["date"] = u.date ? Json(*u.date) : Json(nullptr);
    r["body"] = u.notes;
    r["rawJson"] = u.raw;
    return r;
}

Result<std::uint32_t> rid_arg(Invocation& inv, std::string_view key) {
    auto v = arg_int(inv, key);
    if (!v) return fail(v.error());
    if (*v < 0 || *v > 0xffffffffLL) return fail(arg_error(inv, key, "expected a resource id"));
    return static_cast<std::uint32_t>(*v);
}

DownloadProgress channel_progress(const std::shared_ptr<PageChannel>& channel) {
    DownloadProgress p;
    p.started = [channel](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        data["contentLength"] = length ? Json(*length) : Json(nullptr);
        channel->send(Json{{"event", "Started"}, {"data", data}});
    };
    p.chunk = [channel](std::size_t n) {
        channel->send(Json{{"event", "Progress"}, {"data", Json{{"chunkLength", n}}}});
    };
    p.finished = [channel] { channel->send(Json{{"event", "Finished"}}); };
    return p;
}

// Runs the work off the loop: on the app's runtime, or a thread of its own without one (tests).
void run_async(App& app, std::function<void()> work) {
    if (app.runtime)
        app.runtime->spawn(std::move(work));
    else
        std::thread(std::move(work)).detach();
}

// One installation at a time; a second one is refused while the first runs.
class InstallTurn {
  public:
    explicit InstallTurn(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
    ~InstallTurn() {
        if (held_) flag_ = false;
    }
    bool held() const { return held_; }

  private:
    std::atomic<bool>& flag_;
    bool held_;
};

Result<Json> install_and_restart(State& s, const InstallLayout& layout, const OfferedUpdate& update,
                                 const fs::path& package) {
    // What runs now is what the trial falls back to: the version `current` names.
    std::string previous = current_version(layout).value_or(s.service.current_version);
    auto installed =
        install_update(layout, update, package, s.service.settings.limits, s.service.keep_going);
    // Unpacked (or refused), so no longer needed; removed now, since the restart may come before
    // the handle goes.
    std::error_code ignored;
    fs::remove(package, ignored);
    if (!installed) return fail(installed.error());
    if (s.service.keep_going && !s.service.keep_going()) {
        // The program is quitting: it does not start the new version now, and the next offer of
        // it installs it afresh.
        (void)end_trial(layout);
        return fail("Update not started: the program is quitting");
    }
    RestartPlan plan;
    plan.program = layout.version_dir(update.version) / "bin" / "zonvo";
    plan.trial = TrialWatch{layout, update.version, previous, ::getpid(),
                            s.service.settings.limits.confirm_time};
    if (s.service.restart) s.service.restart(plan);
    return Json(nullptr);
}

// Whether the installation went back from `version` (or a newer one) before: then it is not
// offered again until a newer one appears.
bool rolled_back_from(State& s, const std::string& version) {
    auto layout = s.service.layout();
    if (!layout) return false;
    auto rolled_back = rolled_back_version(*layout);
    if (!rolled_back) return false;
    auto offered = parse_semantic_version(version);
    auto given_up = parse_semantic_version(*rolled_back);
    return offered && given_up && compare_versions(*offered, *given_up) <= 0;
}

// The page only says that the update failed; why it failed goes to the log.
Result<Json> logged(Result<Json> outcome, std::string_view operation) {
    if (!outcome) {
        log_warn("zonvo_lib::updater", "Update failed",
                 {log_text("operation", operation), log_text("error", outcome.error())});
    }
    return outcome;
}

void check(std::shared_ptr<State> s, BridgeHub& hub, PluginCall call) {
    run_async(s->app, [s, &hub, call = std::move(call)] {
        // Privacy mode lets no request leave the program. A build without a feed still says so,
        // which needs none, so the page can tell the one from the other.
        const auto& built_in = s->service.settings;
        if (!built_in.endpoints.empty() && !built_in.pubkey.empty() && s->app.has_state() &&
            s->app.state().privacy_mode.get())
            return call.reply(fail(std::string(kUpdatesPausedForPrivacy)));
        auto found = check_for_update(s->service.settings, s->service.current_version,
                                      s->service.keep_going);
        if (!found) return call.reply(fail(found.error()));
        if (!*found) return call.reply(Json(nullptr));
        if (rolled_back_from(*s, (*found)->version)) {
            log_info("zonvo_lib::updater",
                     "Update not offered: this installation went back from it",
                     {log_text("version", (*found)->version)});
            return call.reply(Json(nullptr));
        }
        auto held = std::make_shared<HeldUpdate>(HeldUpdate{std::move(**found)});
        std::uint32_t rid = hub.resources().add(call.page.label, held);
        log_info("zonvo_lib::updater", "Update offered",
                 {log_text("version", held->update.version)});
        call.reply(update_record(rid, held->update));
    });
}

void download(std::shared_ptr<State> s, BridgeHub& hub, PluginCall call, bool and_install) {
    Invocation inv{call.full_name, call.args, s->app, call.page.label};
    auto rid = rid_arg(inv, "rid");
    if (!rid) return call.reply(fail(rid.error()));
    const Json& args = call.args.value;
    std::optional<std::uint32_t> channel_id;
    if (args.is_object() && args.contains("onEvent"))
        channel_id = parse_channel_argument(args["onEvent"]);
    if (!channel_id) return call.reply(fail(arg_error(inv, "onEvent", "expected a channel")));
    auto held = hub.resources().get<HeldUpdate>(call.page.label, *rid);
    if (!held) return call.reply(fail("resource id " + std::to_string(*rid) + " is invalid"));
    auto channel = hub.make_channel(call.page, *channel_id);

    run_async(s->app, [s, &hub, call = std::move(call), held, channel, and_install] {
        auto reply = [&](Result<Json> r) {
            channel->close();
            call.reply(logged(std::move(r), call.command));
        };
        // A copy not started from an installed version refuses before writing anything.
        auto layout = s->service.layout();
        if (!layout) return reply(fail(layout.error()));
        std::optional<InstallTurn> turn;
        if (and_install) {
            turn.emplace(s->installing);
            if (!turn->held()) return reply(fail("An update is already being installed"));
        }
        auto file = download_update(s->service.settings, held->update, layout->versions(),
                                    channel_progress(channel), s->service.keep_going);
        if (!file) return reply(fail(file.error()));
        auto package = std::make_shared<HeldPackage>(*file);
        if (!and_install) {
            std::uint32_t rid = hub.resources().add(call.page.label, package);
            return reply(Json(rid));
        }
        reply(install_and_restart(*s, *layout, held->update, package->file));
    });
}

void install(std::shared_ptr<State> s, BridgeHub& hub, PluginCall call) {
    Invocation inv{call.full_name, call.args, s->app, call.page.label};
    auto update_rid = rid_arg(inv, "updateRid");
    if (!update_rid) return call.reply(fail(update_rid.error()));
    auto bytes_rid = rid_arg(inv, "bytesRid");
    if (!bytes_rid) return call.reply(fail(bytes_rid.error()));
    auto held = hub.resources().get<HeldUpdate>(call.page.label, *update_rid);
    if (!held)
        return call.reply(fail("resource id " + std::to_string(*update_rid) + " is invalid"));
    auto package = hub.resources().get<HeldPackage>(call.page.label, *bytes_rid);
    if (!package)
        return call.reply(fail("resource id " + std::to_string(*bytes_rid) + " is invalid"));

    run_async(s->app, [s, call = std::move(call), held, package] {
        auto reply = [&](Result<Json> r) { call.reply(logged(std::move(r), call.command)); };
        auto layout = s->service.layout();
        if (!layout) return reply(fail(layout.error()));
        InstallTurn turn(s->installing);
        if (!turn.held()) return reply(fail("An update is already being installed"));
        reply(install_and_restart(*s, *layout, held->update, package->file));
    });
}

}  // namespace

PluginGroup updater_plugin_group(App& app, UpdaterService service) {
    if (!service.restart) {
        service.restart = [&app](const RestartPlan& plan) {
            log_info("zonvo_lib::updater", "Restarting into the new version",
                     {log_text("program", plan.program.string())});
            request_restart(plan);
            if (app.request_exit) app.request_exit(0);
        };
    }
    auto state = std::make_shared<State>(app, std::move(service));
    return [state](BridgeHub& hub, PluginCall call) {
        if (call.command == "check") return check(state, hub, std::move(call));
        if (call.command == "download") return download(state, hub, std::move(call), false);
        if (call.command == "download_and_install")
            return download(state, hub, std::move(call), true);
        if (call.command == "install") return install(state, hub, std::move(call));
        call.reply(fail(command_not_found_text(call.full_name)));
    };
}

void add_updater_service(App& app, const AppConfig& config, ShellBackend& shell) {
    UpdaterService service;
    if (auto it = config.plugins.find("updater"); it != config.plugins.end()) {
        auto settings = read_updater_settings(it->second);
        // A configuration that cannot be read leaves the updater without feed and key: every
        // check then fails with that, never claims the program is up to date.
        if (settings)
            service.settings = std::move(*settings);
        else
            log_error("zonvo_lib::updater", "Unusable updater settings",
                      {log_text("error", settings.error())});
    }
    service.current_version = config.package.version.value_or("0.0.0");
    service.settings.limits.confirm_time = update_confirm_time();
    shell.add_plugin_group("updater", updater_plugin_group(app, std::move(service)));
}

}  // namespace zonvo
