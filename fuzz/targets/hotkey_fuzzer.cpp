// The hotkey check on any text; an accepted hotkey is short enough to register.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/hotkey.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (zonvo::validate_hotkey(text) && text.size() > 100) __builtin_trap();
    return 0;
}
