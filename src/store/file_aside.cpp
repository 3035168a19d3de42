#include "store/file_aside.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace zonvo {
namespace fs = std::filesystem;

Result<fs::path> set_file_aside(const fs::path& file, std::string_view tag) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = file.filename().string() + "." + std::string(tag) + "-" + stamp;
    for (int n = 0; n < 1000; ++n) {
        fs::path target = file.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        // Never replaces an entry of that name: a name taken between the test and the rename is
        // skipped like any other.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST) continue;
        // File systems without the no-replace flag: the test above has to do.
        if (errno == EINVAL && std::rename(file.c_str(), target.c_str()) == 0) return target;
        return fail(std::strerror(errno));
    }
    return fail("no free name to set the file aside");
}

}  // namespace zonvo
