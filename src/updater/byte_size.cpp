/*
 * Formats a byte count in the largest unit it reaches, testing from GiB down: 1536 gives "1.5 KiB"
 * and 1 gives "1 byte".
 */
#include "updater/byte_size.h"

#include <cstdio>

namespace zonvo {

std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    auto in = [bytes](std::uint64_t unit, const char* name) {
        char buffer[32];
        // Only exact multiples are shown without a decimal, so 2048 reads "2 KiB" and 2049 reads
        // "2.0 KiB".
        if (bytes % unit == 0)
            std::snprintf(buffer, sizeof buffer, "%llu %s",
                          static_cast<unsigned long long>(bytes / unit), name);
        else
            std::snprintf(buffer, sizeof buffer, "%.1f %s",
                          static_cast<double>(bytes) / static_cast<double>(unit), name);
        return std::string(buffer);
    };
    if (bytes >= kGiB) return in(kGiB, "GiB");
    if (bytes >= kMiB) return in(kMiB, "MiB");
    if (bytes >= kKiB) return in(kKiB, "KiB");
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace zonvo
