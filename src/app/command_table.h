#pragma once
#include <span>

#include "core/dispatcher.h"

namespace zonvo {

// Every command the front-end can call, in one place.
std::span<const CommandRow> command_table();

}  // namespace zonvo
