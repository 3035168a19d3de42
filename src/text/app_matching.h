#pragma once
// Small pure rules of foreground-application detection.
#include <span>
#include <string_view>

#include "core/app_context.h"

namespace zonvo {

// First an exact name ("code" or "code.exe") over the whole list, then a substring over the whole
// list. Case-sensitive: callers lower-case the name.
bool process_name_matches(std::string_view process_name, std::span<const std::string_view> keywords);
// Lower-cased extension without the dot; never Unknown (an unrecognised one, even "", is Other).
Language language_from_extension(std::string_view extension);

}  // namespace zonvo
