#pragma once
// The meeting point of the pages and the back end, whatever door a page comes through: routes
// invoke messages (the shell's own "plugin:" commands after the permission check, everything else
// to the command dispatcher), keeps the event listeners of every page, hands shell-to-page messages
// to the doors, and holds the channels, resources and global shortcuts of the pages.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "shell/global_shortcuts.h"
#include "shell/page_channel.h"
#include "shell/permissions.h"
#include "shell/plugin_group.h"
#include "shell/shell_backend.h"

namespace zonvo {

// Delivers one shell-to-page message (JSON text) to a page; must not block.
using PageSink = std::function<void(const std::string& message)>;
// Takes the reply message (JSON text) of one invoke; may be called on any thread.
using ReplySink = std::function<void(std::string reply)>;

// Objects that pages know by a numeric id; a page can reach only its own window's, and an id
// is found only as the type it was added with.
class ResourceTable {
public:
    template <class T>
    std::uint32_t add(std::string label, std::shared_ptr<T> resource) {
        return add_erased(std::move(label), std::move(resource), typeid(T));
    }
    template <class T>
    std::shared_ptr<T> get(std::string_view label, std::uint32_t rid) {
        return std::static_pointer_cast<T>(get_erased(label, rid, typeid(T)));
    }
    Status close(std::string_view label, std::uint32_t rid);

private:
    struct Item {
        std::string label;
        std::shared_ptr<void> object;
        std::type_index type;
    };
    std::uint32_t add_erased(std::string label, std::shared_ptr<void> resource, std::type_index type);
    std::shared_ptr<void> get_erased(std::string_view label, std::uint32_t rid, std::type_index type);

    std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, Item> items_;
};


// "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`." otherwise.
Status check_event_name(std::string_view name);

class BridgeHub : public EventSink {
public:
    BridgeHub(App& app, InvokeHandler invoke);

    // ---- doors ----
    std::uint64_t attach(PageRef page, PageSink sink);
    void detach(std::uint64_t attachment);
    // A new document was loaded into the page: the listeners of the old one are dropped.
    void page_loaded(const PageRef& page);
    // Runs one invoke message from a page; call on the main thread. The reply may come later.
    // False when the message cannot be read (nothing to reply to).
    bool invoke(const PageRef& page, std::string_view message, ReplySink reply);
    void send(const PageRef& page, const std::string& message);

    // ---- back end ----
    // Every listener of the event in every window gets it, the emitting window's included.
    Status emit(std::string_view event, const Json& payload) override;
    ShortcutService& shortcuts() { return shortcuts_; }
    ResourceTable& resources() { return resources_; }
    std::shared_ptr<PageChannel> make_channel(const PageRef& page, std::uint32_t id);
    // A service of the shell with commands of its own (the updater); set before the first page.
    void add_plugin_group(std::string group, PluginGroup handler);
    // The allowed-command table of the application's permission data; the built-in one by default.
    void use_permissions(const AllowedCommands* table);

    std::size_t listener_count();

private:
    struct Listener {
        std::uint32_t id;
        std::string event;
        PageRef page;
        std::uint32_t handler;
    };
    struct Attachment {
        PageRef page;
        PageSink sink;
    };

    Result<Json> run_plugin(const PageRef& page, const InvokeMessage& message);
    std::optional<PluginGroup> plugin_group_of(std::string_view command);
    Result<Json> event_command(const PageRef& page, std::string_view name, Invocation& inv);
    Result<Json> shortcut_command(const PageRef& page, std::string_view name, Invocation& inv);
    Result<Json> window_command(const PageRef& page, std::string_view name, Invocation& inv);
    void deliver(std::string_view event, const Json& payload, const std::optional<std::string>& only_label);

    App& app_;
    InvokeHandler invoke_;
    std::mutex mutex_;
    std::uint64_t next_attachment_ = 1;
    std::map<std::uint64_t, Attachment> attachments_;
    std::uint32_t next_listener_ = 1;
    std::vector<Listener> listeners_;
    ShortcutService shortcuts_;
    ResourceTable resources_;
    std::map<std::string, PluginGroup, std::less<>> plugin_groups_;
    const AllowedCommands* allowed_ = &allowed_commands();
};

// The reply message for an invoke: {"kind":"reply","id":..,"ok":..,"value"|"error":..}.
std::string reply_message(const Json& id, bool ok, std::string_view json_text);

}  // namespace zonvo
