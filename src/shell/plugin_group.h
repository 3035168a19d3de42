#pragma once
// Services of the shell with commands of their own, which pages call as "plugin:<group>|<command>"
// once the permission table admits them (the updater).
#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "shell/page_channel.h"

namespace zonvo {

class BridgeHub;

// One admitted call. `reply` must be called exactly once, from any thread.
struct PluginCall {
    PageRef page;
    std::string command;  // the part after "|"
    std::string full_name;
    ParsedArgs args;
    std::function<void(Result<Json>)> reply;
};
using PluginGroup = std::function<void(BridgeHub& hub, PluginCall call)>;

}  // namespace zonvo
