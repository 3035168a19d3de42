#pragma once
// Sizes as the updater's messages give them: "1 MiB", "512 MiB", "2 GiB", "300 bytes".
#include <cstdint>
#include <string>

namespace zonvo {

std::string byte_size_text(std::uint64_t bytes);

}  // namespace zonvo
