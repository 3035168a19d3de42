#pragma once
// Signal masks of a running process, as /proc/<pid>/status shows them.
#include <string>

namespace zonvo::testing {

// Whether signal `number` is in a mask line of a status text ("SigBlk:\t<hex>", "SigIgn", ...).
inline bool in_mask(const std::string& status, const std::string& line, int number) {
    auto at = status.find(line + ":\t");
    if (at == std::string::npos) return false;
    auto mask = std::stoull(status.substr(at + line.size() + 2, 16), nullptr, 16);
    return (mask >> (number - 1)) & 1;
}

}  // namespace zonvo::testing
