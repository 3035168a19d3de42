/*
 * Reads /proc to find processes and measure the memory of a process tree. A scan of the stat files
 * feeds both the walk from a root down to its descendants and the searches for WebKit outside a
 * given set. For memory, smaps picks the mappings worth reading, pagemap turns their pages into
 * frame numbers, and counting those across the tree splits shared pages among their users. Nothing
 * is frozen meanwhile, so processes can end between two reads.
 */
#include "process_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

namespace zonvo::bench {

namespace {

namespace fs = std::filesystem;

// An unreadable /proc yields an empty list, since the error code keeps the iterator's constructor
// from throwing. Entries whose names don't start with a number, such as "self", are skipped.
std::vector<ProcessSample> all_processes() {
    std::vector<ProcessSample> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(id.data(), id.data() + id.size(), pid).ec != std::errc{}) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // gone meanwhile
        // The name is in parentheses and may itself hold spaces or parentheses.
        const auto open = stat.find('(');
        // Searching from the end keeps a name like "a) b" whole: "7 (a) b) S 1" has its last
        // parenthesis at index 7, so the fields start at "S".
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessSample p;
        p.pid = pid;
        p.name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        // Fields from the state on: state(0) ppid(1) ... utime(11) stime(12).
        if (fields.size() < 13) continue;
        p.parent = static_cast<pid_t>(std::stol(fields[1]));
        // User plus system time, in the ticks that clock_ticks_per_second() converts.
        p.cpu_ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
        out.push_back(std::move(p));
    }
    return out;
}

// A maps file that can't be opened gives no lines and so counts as no WebKit.
bool maps_webkit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("libwebkit2gtk") != std::string::npos ||
            line.find("libjavascriptcoregtk") != std::string::npos ||
            line.find("libwebkitgtk") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Bits of a 64-bit pagemap entry; the low 55 hold the frame number only while the page is present.
constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kSwapped = 1ULL << 62;
constexpr std::uint64_t kFrameMask = (1ULL << 55) - 1;

struct Range {
    std::uint64_t from = 0, to = 0;
};

// The mappings that have pages in memory; reading the page map of the others (JavaScriptCore
// reserves many gigabytes it never touches) would cost seconds for nothing.
std::vector<Range> resident_ranges(pid_t pid) {
    std::vector<Range> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    Range current;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Field names can start with a hex digit too, as "Anonymous:" does. In a mapping's header
        // the first colon comes after the first space (in the device number), in a field line
        // before it.
        if (std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
            const auto dash = line.find('-');
            const auto space = line.find(' ');
            current.from = std::stoull(line.substr(0, dash), nullptr, 16);
            current.to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            continue;
        }
        if (line.starts_with("Rss:") || line.starts_with("Swap:")) {
            std::istringstream fields(line.substr(line.find(':') + 1));
            std::uint64_t kb = 0;
            fields >> kb;
            // A mapping with both resident and swapped pages passes here twice; comparing with the
            // last range stored keeps its pages from being counted double.
            if (kb > 0 && (out.empty() || out.back().from != current.from)) out.push_back(current);
        }
    }
    return out;
}

// Each resident page's frame number, or a unique marker for a swapped one.
std::vector<std::uint64_t> page_frames(pid_t pid) {
    std::vector<std::uint64_t> frames;
    const int fd =
        ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return frames;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> entries;
    for (const auto& r : resident_ranges(pid)) {
        // The page map holds one 8-byte entry per virtual page. With 4096-byte pages, 0x1000 to
        // 0x4000 gives first 1 and count 3: 24 bytes read at offset 8.
        const std::uint64_t first = r.from / page;
        const std::uint64_t count = (r.to - r.from) / page;
        entries.resize(count);
        const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
        if (::pread(fd, entries.data(), static_cast<std::size_t>(bytes),
                    static_cast<off_t>(first * sizeof(std::uint64_t))) != bytes) {
            continue;  // the mapping changed meanwhile
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t e = entries[i];
            if (e & kPresent) {
                frames.push_back(e & kFrameMask);
            } else if (e & kSwapped) {
                // Swapped pages are the process's own; mark them apart from every frame number.
                frames.push_back((1ULL << 60) | (static_cast<std::uint64_t>(pid) << 32) |
                                 (first + i));
            }
        }
    }
    ::close(fd);
    return frames;
}

}  // namespace

// Tested once on this process itself, and the answer is kept for the rest of the run.
bool page_frames_readable() {
    // Without the right, the kernel hands out zeros for every frame number.
    static const bool readable = [] {
        // Swap markers are nonzero even without the right, so bit 60 rules them out as proof.
        return std::ranges::any_of(page_frames(::getpid()),
                                   [](std::uint64_t f) { return f != 0 && !(f & (1ULL << 60)); });
    }();
    return readable;
}

// Pages shared with processes outside the tree count in full, as if the tree ran alone.
std::optional<TreeMemory> tree_memory_alone(const std::vector<ProcessSample>& tree) {
    if (!page_frames_readable()) return std::nullopt;
    std::map<pid_t, std::vector<std::uint64_t>> frames;
    std::unordered_map<std::uint64_t, std::uint32_t> mappers;
    for (const auto& p : tree) {
        auto& mine = frames[p.pid];
        mine = page_frames(p.pid);
        // Every process must be counted before the division below, or early ones would get too
        // large a share.
        for (auto f : mine) ++mappers[f];
    }
    const double page_kb = static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
    TreeMemory m;
    for (const auto& [pid, mine] : frames) {
        double kb = 0;
        // A 4 kB page mapped once by each of two processes adds 2 kB to both, so the total holds
        // it once.
        for (auto f : mine) kb += page_kb / mappers[f];
        m.kb_by_pid[pid] = kb;
        m.total_kb += kb;
    }
    return m;
}

// Parents come before their children; a root that is not running gives an empty tree.
std::vector<ProcessSample> process_tree(pid_t root) {
    const auto all = all_processes();
    std::multimap<pid_t, const ProcessSample*> children;
    const ProcessSample* top = nullptr;
    for (const auto& p : all) {
        children.emplace(p.parent, &p);
        if (p.pid == root) top = &p;
    }
    std::vector<ProcessSample> tree;
    if (!top) return tree;
    tree.push_back(*top);
    // The list doubles as the queue. It grows inside the loop, so it is walked by index: push_back
    // may invalidate iterators.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [from, to] = children.equal_range(tree[i].pid);
        for (auto it = from; it != to; ++it) tree.push_back(*it->second);
    }
    return tree;
}

ProcessMemory process_memory(pid_t pid) {
    ProcessMemory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The header line fails here, because its second word is the permissions and not a number.
        if (!(fields >> key >> kb)) continue;
        if (key == "Pss:") m.pss_kb = kb;
        if (key == "Anonymous:") m.anonymous_kb = kb;
    }
    return m;
}

// The kernel cuts names to 15 characters, so only the prefix is compared.
std::vector<ProcessSample> foreign_webkit_processes(const std::set<pid_t>& ours) {
    std::vector<ProcessSample> found;
    for (auto& p : all_processes()) {
        if (!ours.contains(p.pid) && p.name.starts_with("WebKit")) found.push_back(std::move(p));
    }
    return found;
}

std::vector<ProcessSample> foreign_webkit_programs(const std::set<pid_t>& ours) {
    std::vector<ProcessSample> found;
    const pid_t self = ::getpid();
    for (auto& p : all_processes()) {
        if (p.pid == self || ours.contains(p.pid) || p.name.starts_with("WebKit")) continue;
        // Checked last, since it reads a whole maps file for each process left.
        if (maps_webkit(p.pid)) found.push_back(std::move(p));
    }
    return found;
}

double clock_ticks_per_second() {
    return static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace zonvo::bench
