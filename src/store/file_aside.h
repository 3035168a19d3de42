#pragma once
// Moving a file out of the way without destroying it: it keeps its content under a new name in the
// same folder that no later opening looks for.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace zonvo {

// Renames `file` to "<name>.<tag>-<UTC time>" (with a counter when that exists) and returns the
// new path, or the file system's error text.
Result<std::filesystem::path> set_file_aside(const std::filesystem::path& file,
                                             std::string_view tag);

}  // namespace zonvo
