/*
 * Walks /proc/self/fd and sets the close-on-exec flag on descriptors above 2 that lack it; if the
 * directory can't be opened, nothing changes.
 */
#include "core/descriptors.h"

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>

namespace zonvo {

void mark_descriptors_close_on_exec() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        // The listing includes the descriptor used to read it, which closedir ends anyway.
        if (fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace zonvo
