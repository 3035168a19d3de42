#pragma once
// Starting the newly installed version: the updater asks for it, the program ends its loop as on
// any exit, and then main replaces the process with the new program (same arguments, same
// environment). Every file descriptor past the standard three is closed by the exec, so the new
// version finds the instance lock free and starts as the one instance.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace zonvo {

void request_restart(std::filesystem::path program);
std::optional<std::filesystem::path> pending_restart();

// Replaces the process with `program`, given `arguments` after its name. Returns only on failure.
Status exec_program(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments);

}  // namespace zonvo
