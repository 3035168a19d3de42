// Stands in for xdg-open in tests: writes the descriptors it was started with, one number a line,
// to the file named by ZONVO_TEST_FD_LIST, and, when ZONVO_TEST_SIGNAL_LIST names a file, the
// signal mask lines of its /proc status (SigBlk, SigIgn) there.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool write_signal_masks(const char* out) {
    std::ifstream status("/proc/self/status");
    std::string line, masks;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) masks += line + "\n";
    }
    std::ofstream file(out);
    file << masks;
    return static_cast<bool>(file);
}

}  // namespace

int main() {
    const char* out = std::getenv("ZONVO_TEST_FD_LIST");
    if (!out) return 2;
    // Written first: the list's arrival tells a test that both are there.
    if (const char* signals = std::getenv("ZONVO_TEST_SIGNAL_LIST"); signals && !write_signal_masks(signals))
        return 6;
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
