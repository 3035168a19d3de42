/*
 * Carries messages between pages and the program: attached sinks lead out to the pages, and invoke
 * takes in a page's request text and answers through its reply sink. A plugin command passes the
 * permission check and then goes to a registered group handler or to run_plugin's built-in groups;
 * other commands pass their own check and go to the program's handler. Events travel through
 * deliver, which matches listeners and hands finished messages to send. mutex_ guards attachments,
 * listeners and plugin groups, and is released before sinks and group handlers are called.
 * Resources sit in a separate locked table, tied to a window label.
 */
#include "shell/bridge_hub.h"

#include <algorithm>

#include "core/dispatcher.h"
#include "core/logging.h"

namespace zonvo {

namespace {

// Checks the range before narrowing, so -1 or 4294967296 is refused and does not wrap to
// 4294967295 or 0.
Result<std::uint32_t> read_u32(const Invocation& inv, std::string_view key) {
    auto v = arg_int(inv, key);
    if (!v) return fail(v.error());
    if (*v < 0 || *v > 0xffffffffLL) {
        return fail(arg_error(inv, key, "invalid value: integer `" + std::to_string(*v) + "`, expected u32"));
    }
    return static_cast<std::uint32_t>(*v);
}

Result<std::vector<std::string>> read_texts(const Invocation& inv, std::string_view key) {
    auto it = inv.args.value.is_object() ? inv.args.value.find(key) : inv.args.value.end();
    if (!inv.args.value.is_object() || it == inv.args.value.end()) {
        return fail(arg_error(inv, key,
                              "command " + std::string(inv.command) + " missing required key " + std::string(key)));
    }
    if (!it->is_array()) return fail(arg_error(inv, key, json_type_mismatch(*it, "a sequence")));
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) return fail(arg_error(inv, key, json_type_mismatch(v, "a string")));
        out.push_back(v.get<std::string>());
    }
    return out;
}

Json payload_of(const Invocation& inv) {
    if (inv.args.value.is_object()) {
        if (auto it = inv.args.value.find("payload"); it != inv.args.value.end()) return *it;
    }
    return nullptr;
}

}  // namespace

// ---- resources ----

std::uint32_t ResourceTable::add_erased(std::string label, std::shared_ptr<void> resource, std::type_index type) {
    std::lock_guard g(mutex_);
    std::uint32_t rid = next_++;
    items_.emplace(rid, Item{std::move(label), std::move(resource), type});
    return rid;
}

// An unknown id, another window's label and another type all give null. The type comparison is
// what makes casting the returned pointer back valid, and shared ownership keeps the object alive
// if close runs meanwhile.
std::shared_ptr<void> ResourceTable::get_erased(std::string_view label, std::uint32_t rid, std::type_index type) {
    std::lock_guard g(mutex_);
    auto it = items_.find(rid);
    if (it == items_.end() || it->second.label != label || it->second.type != type) return nullptr;
    return it->second.object;
}

Status ResourceTable::close(std::string_view label, std::uint32_t rid) {
    // Declared ahead of the locked block so that it outlives the lock: a destructor that used this
    // table would otherwise run while mutex_ is held.
    std::shared_ptr<void> released;
    {
        std::lock_guard g(mutex_);
        auto it = items_.find(rid);
        if (it == items_.end() || it->second.label != label) {
            return fail("resource id " + std::to_string(rid) + " is invalid");
        }
        released = std::move(it->second.object);
        items_.erase(it);
    }
    return ok();  // the object goes outside the lock
}

Status check_event_name(std::string_view name) {
    // The empty name needs its own test, as all_of is true for an empty range. "sync:done" passes;
    // "sync.done" fails on the dot.
    bool good = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
    if (good) return ok();
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

// json_text goes in as it stands, so it must already be valid JSON: id 7, ok true and the text
// null give {"kind":"reply","id":7,"ok":true,"value":null}. Plain error text has to be turned into
// a JSON string first, as invoke does.
std::string reply_message(const Json& id, bool ok, std::string_view json_text) {
    std::string out = R"({"kind":"reply","id":)";
    out += to_json_text(id);
    out += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
    out += json_text;
    out += '}';
    return out;
}

// ---- hub ----

BridgeHub::BridgeHub(App& app, InvokeHandler invoke) : app_(app), invoke_(std::move(invoke)) {}

std::uint64_t BridgeHub::attach(PageRef page, PageSink sink) {
    std::lock_guard g(mutex_);
    std::uint64_t id = next_attachment_++;
    attachments_[id] = {std::move(page), std::move(sink)};
    return id;
}

// Stops later sends only: a send that has already copied the sink may still call it after this
// returns.
void BridgeHub::detach(std::uint64_t attachment) {
    std::lock_guard g(mutex_);
    attachments_.erase(attachment);
}

void BridgeHub::page_loaded(const PageRef& page) {
    std::lock_guard g(mutex_);
    // Compares the whole page reference, not just the label. It has to run before the page's new
    // listen calls, or it would drop those as well.
    std::erase_if(listeners_, [&](const Listener& l) { return l.page == page; });
}

std::size_t BridgeHub::listener_count() {
    std::lock_guard g(mutex_);
    return listeners_.size();
}

void BridgeHub::send(const PageRef& page, const std::string& message) {
    // Sinks are copied here and called after the lock is released, so a sink may call back into
    // the hub. With no attachment for the page the message is dropped.
    std::vector<PageSink> sinks;
    {
        std::lock_guard g(mutex_);
        for (const auto& [id, a] : attachments_) {
            if (a.page == page) sinks.push_back(a.sink);
        }
    }
    for (const auto& sink : sinks) sink(message);
}

std::shared_ptr<PageChannel> BridgeHub::make_channel(const PageRef& page, std::uint32_t id) {
    // The channel's callback holds a bare pointer to the hub, so the hub must outlive it.
    return std::make_shared<PageChannel>(page, id, [this](const PageRef& p, const std::string& m) { send(p, m); });
}

// A second handler for the same group replaces the first. invoke looks here before run_plugin, so
// a handler for "event" would take the place of the built-in one.
void BridgeHub::add_plugin_group(std::string group, PluginGroup handler) {
    std::lock_guard g(mutex_);
    plugin_groups_[std::move(group)] = std::move(handler);
}

void BridgeHub::use_permissions(const AllowedCommands* table) {
    // Only the pointer is kept, so the table must live as long as the hub uses it; null leaves the
    // current table in force.
    if (table) allowed_ = table;
}

void BridgeHub::deliver(std::string_view event, const Json& payload, const std::optional<std::string>& only_label) {
    // Messages are built under the lock and sent after it, because send locks mutex_ itself. Each
    // matching listener gets its own message, so a page that listens twice to an event gets two,
    // told apart by `id`.
    std::vector<std::pair<PageRef, std::string>> out;
    {
        std::lock_guard g(mutex_);
        for (const auto& l : listeners_) {
            if (l.event != event) continue;
            if (only_label && l.page.label != *only_label) continue;
            Json record = Json::object();
            record["event"] = l.event;
            record["id"] = l.id;
            record["payload"] = payload;
            Json m = Json::object();
            m["kind"] = "event";
            m["handler"] = l.handler;
            m["event"] = std::move(record);
            out.emplace_back(l.page, to_json_text(m));
        }
    }
    for (const auto& [page, message] : out) send(page, message);
}

Status BridgeHub::emit(std::string_view event, const Json& payload) {
    if (auto s = check_event_name(event); !s) return s;
    deliver(event, payload, std::nullopt);
    return ok();
}

// False means only that the text could not be parsed, when there is no id to reply to. True means
// the request was taken up; its outcome, good or bad, goes through `reply`, perhaps after this
// returns.
bool BridgeHub::invoke(const PageRef& page, std::string_view text, ReplySink reply) {
    auto message = parse_invoke_message(text);
    if (!message) {
        log_debug("zonvo_lib::shell", "Unreadable bridge message", {log_text("window", page.label),
                                                                     log_text("error", message.error())});
        return false;
    }
    Json id = message->id;
    if (is_plugin_command(message->cmd)) {
        Result<Json> result = fail("");
        if (auto allowed = check_plugin_command(*allowed_, page.label, PageContext::Local, message->cmd); !allowed) {
            result = fail(allowed.error());
        } else if (auto group = plugin_group_of(message->cmd)) {
            PluginCall call;
            call.page = page;
            call.full_name = message->cmd;
            call.command = message->cmd.substr(message->cmd.find('|') + 1);
            call.args = std::move(message->args);
            // The handler may answer later, so the callback holds its own copies of the id and the
            // sink.
            call.reply = [id, reply](Result<Json> r) {
                if (r) reply(reply_message(id, true, to_json_text(*r)));
                else reply(reply_message(id, false, to_json_text(Json(r.error()))));
            };
            (*group)(*this, std::move(call));
            return true;
        } else {
            result = run_plugin(page, *message);
        }
        if (result) reply(reply_message(id, true, to_json_text(*result)));
        else reply(reply_message(id, false, to_json_text(Json(result.error()))));
        return true;
    }
    if (auto allowed = check_program_command(page.label, message->cmd); !allowed) {
        reply(reply_message(id, false, to_json_text(Json(allowed.error()))));
        return true;
    }
    CommandRequest request;
    request.command = message->cmd;
    request.args = std::move(message->args);
    request.window = page.label;
    request.reply = [id, reply](CommandReply r) { reply(reply_message(id, r.ok, r.json)); };
    std::string name = request.command;
    // A handler that returns false has not replied, so the answer is given here; one that returns
    // true owes the reply itself.
    if (!invoke_ || !invoke_(std::move(request))) {
        reply(reply_message(id, false, to_json_text(Json(command_not_found_text(name)))));
    }
    return true;
}

std::optional<PluginGroup> BridgeHub::plugin_group_of(std::string_view command) {
    std::size_t bar = command.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    // The first seven characters are the prefix of a plugin command; with the bar at 12, substr(7,
    // 5) is the group, such as "event".
    std::string_view group = command.substr(7, bar - 7);
    std::lock_guard g(mutex_);
    auto it = plugin_groups_.find(group);
    if (it == plugin_groups_.end()) return std::nullopt;
    return it->second;
}

// Answers the groups built into the hub; a null result is a success without a value. cmd, group
// and name are views into message, which has to outlive the call.
Result<Json> BridgeHub::run_plugin(const PageRef& page, const InvokeMessage& message) {
    std::string_view cmd = message.cmd;
    std::size_t bar = cmd.find('|');
    if (bar == std::string_view::npos) return fail(command_not_found_text(cmd));
    std::string_view group = cmd.substr(7, bar - 7);
    std::string_view name = cmd.substr(bar + 1);
    Invocation inv{cmd, message.args, app_, page.label};

    if (group == "event") return event_command(page, name, inv);
    if (group == "global-shortcut") return shortcut_command(page, name, inv);
    if (group == "window") return window_command(page, name, inv);
    if (group == "resources" && name == "close") {
        auto rid = read_u32(inv, "rid");
        if (!rid) return fail(rid.error());
        if (auto s = resources_.close(page.label, *rid); !s) return fail(s.error());
        return nullptr;
    }
    if (group == "app" && name == "version") return Json(app_.package.version.value_or("1.0.0"));
    if (group == "app" && name == "name") return Json(app_.package.product_name);
    // Admitted by the permissions but not offered by this shell.
    return fail(command_not_found_text(cmd));
}

// Each command here needs a valid event name, checked before the command is looked at. That
// includes unlisten, which then matches by id and window label alone.
Result<Json> BridgeHub::event_command(const PageRef& page, std::string_view name, Invocation& inv) {
    auto event = arg_text(inv, "event");
    if (!event) return fail(event.error());
    if (auto s = check_event_name(*event); !s) return fail(s.error());

    if (name == "listen") {
        auto handler = read_u32(inv, "handler");
        if (!handler) return fail(handler.error());
        std::lock_guard g(mutex_);
        std::uint32_t id = next_listener_++;
        listeners_.push_back({id, *event, page, *handler});
        return Json(id);
    }
    if (name == "unlisten") {
        auto event_id = read_u32(inv, "eventId");
        if (!event_id) return fail(event_id.error());
        std::lock_guard g(mutex_);
        // A page can stop only listeners of its own window.
        std::erase_if(listeners_, [&](const Listener& l) { return l.id == *event_id && l.page.label == page.label; });
        // An id that matches nothing is still a success, so stopping a listener twice gives no
        // error.
        return nullptr;
    }
    if (name == "emit") {
        deliver(*event, payload_of(inv), std::nullopt);
        return nullptr;
    }
    if (name == "emit_to") {
        const Json& args = inv.args.value;
        auto target = args.is_object() ? args.find("target") : args.end();
        // A string target or an object with a string label limits delivery to that window:
        // {"label":"main"} reaches main's listeners only. A target without a usable label, or
        // none, leaves this empty, and deliver then goes to listeners in all windows.
        std::optional<std::string> label;
        if (args.is_object() && target != args.end()) {
            if (target->is_string()) label = target->get<std::string>();
            else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
                label = (*target)["label"].get<std::string>();
            }
        }
        deliver(*event, payload_of(inv), label);
        return nullptr;
    }
    return fail(command_not_found_text(inv.command));
}

Result<Json> BridgeHub::shortcut_command(const PageRef& page, std::string_view name, Invocation& inv) {
    if (name == "register") {
        auto texts = read_texts(inv, "shortcuts");
        if (!texts) return fail(texts.error());
        const Json& args = inv.args.value;
        std::optional<std::uint32_t> channel_id;
        if (args.is_object() && args.contains("handler")) channel_id = parse_channel_argument(args["handler"]);
        if (!channel_id) return fail(arg_error(inv, "handler", "expected a channel"));
        if (auto s = shortcuts_.register_shortcuts(*texts, make_channel(page, *channel_id)); !s) return fail(s.error());
        return nullptr;
    }
    if (name == "unregister") {
        auto texts = read_texts(inv, "shortcuts");
        if (!texts) return fail(texts.error());
        if (auto s = shortcuts_.unregister_shortcuts(*texts); !s) return fail(s.error());
        return nullptr;
    }
    if (name == "unregister_all") {
        if (auto s = shortcuts_.unregister_all(); !s) return fail(s.error());
        return nullptr;
    }
    if (name == "is_registered") {
        auto text = arg_text(inv, "shortcut");
        if (!text) return fail(text.error());
        auto r = shortcuts_.is_registered(*text);
        if (!r) return fail(r.error());
        return Json(*r);
    }
    return fail(command_not_found_text(inv.command));
}

Result<Json> BridgeHub::window_command(const PageRef& page, std::string_view name, Invocation& inv) {
    // A page acts on its own window only; the label comes from the door.
    if (auto other = arg_opt_text(inv, "label"); other && *other && **other != page.label) {
        return fail("Window " + page.label + " cannot act on window " + **other);
    }
    // From here on only page.label is used; the label argument can lead to a refusal but never
    // picks the window.
    WindowHost* windows = app_.windows;
    if (!windows) return fail("window not found: " + page.label);
    // is_visible returns from its own branch because it has a value to give; the other commands
    // leave only a status here, and success is answered with null.
    Status s = ok();
    if (name == "start_dragging") s = windows->start_dragging(page.label);
    else if (name == "internal_toggle_maximize") s = windows->toggle_maximize(page.label);
    else if (name == "show") s = windows->show(page.label);
    else if (name == "hide") s = windows->hide(page.label);
    else if (name == "set_focus") s = windows->set_focus(page.label);
    else if (name == "is_visible") {
        auto v = windows->is_visible(page.label);
        if (!v) return fail(v.error());
        return Json(*v);
    } else {
        return fail(command_not_found_text(inv.command));
    }
    if (!s) return fail(s.error());
    return nullptr;
}

}  // namespace zonvo
