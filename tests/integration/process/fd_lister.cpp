// Stands in for xdg-open in tests: writes the descriptors it was started with, one number a line,
// to the file named by ZONVO_TEST_FD_LIST.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    const char* out = std::getenv("ZONVO_TEST_FD_LIST");
    if (!out) return 2;
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 3;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        list += entry->d_name;
        list += '\n';
    }
    ::closedir(dir);
    std::string tmp = std::string(out) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 4;
    std::fputs(list.c_str(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), out) == 0 ? 0 : 5;
}
