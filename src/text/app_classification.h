#pragma once
// What kind of application has the focus, and for editors which file in which language. The
// capture (stored when a recording starts), the category query and the IDE query each have rules
// of their own.
#include <optional>
#include <string>

#include "core/app.h"
#include "core/app_context.h"
#include "core/app_state.h"
#include "core/json.h"
#include "platform/foreground_window.h"

namespace zonvo {

struct IdeContext {
    IdeType ide_type = IdeType::None;
    Language language = Language::Unknown;
    std::optional<std::string> file_name;
    std::optional<std::string> file_extension;
    bool is_chat_panel = false;
    std::string window_title;
};

Json ide_context_to_json(const IdeContext& context);

// The executable's file name, lower-cased; "" when the path has no file name or is not UTF-8.
std::string process_name_of(const ForegroundWindow& window);

// The rules, on a window already queried (nullopt: the query failed).
AppCategory classify_window(const std::optional<ForegroundWindow>& window);
AppContext app_context_of(const std::optional<ForegroundWindow>& window);
IdeContext ide_context_of(const std::optional<ForegroundWindow>& window);

// The same, asking the desktop for the focused window; a missing source counts as a failed query.
AppCategory classify_active_app(ForegroundWindowSource* source);
AppCategory classify_active_app(App& app);
IdeContext detect_ide_context(ForegroundWindowSource* source);
IdeContext detect_ide_context(App& app);
void capture_app_context(AppState& state, ForegroundWindowSource* source);
void capture_app_context(App& app);

}  // namespace zonvo
