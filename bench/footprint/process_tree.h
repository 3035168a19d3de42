#pragma once
// What the idle-footprint benchmark reads of running processes from /proc: a program's whole tree
// (itself and every descendant, such as WebKit's web and network processes), the proportional set
// size and anonymous memory of each, the processor time they used, and the WebKit processes of
// others on the machine, whose shared pages would lower our figures.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zonvo::bench {

struct ProcessSample {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;             // the kernel's short name (comm), e.g. "WebKitWebProces"
    std::uint64_t cpu_ticks = 0;  // user plus system time, in clock ticks
};

struct ProcessMemory {
    std::uint64_t pss_kb = 0;
    std::uint64_t anonymous_kb = 0;
};

// The root and all its descendants that are alive now (empty when the root is gone).
std::vector<ProcessSample> process_tree(pid_t root);

// From /proc/<pid>/smaps_rollup; zeros when the process has gone.
ProcessMemory process_memory(pid_t pid);

// What a tree of processes holds as if nothing else ran: each physical page that any of them maps
// counted once, a page shared by several of them divided among those alone (from the page frame
// numbers in /proc/<pid>/pagemap, plus their swapped-out pages). Unlike the kernel's PSS it does
// not drop when other programs map the same libraries, so it stays true on a busy machine.
struct TreeMemory {
    std::map<pid_t, double> kb_by_pid;
    double total_kb = 0;
};

// Nothing when page frame numbers cannot be read (they need CAP_SYS_ADMIN).
std::optional<TreeMemory> tree_memory_alone(const std::vector<ProcessSample>& tree);
bool page_frames_readable();

// WebKit's own processes (web, network, GPU) outside `ours`.
std::vector<ProcessSample> foreign_webkit_processes(const std::set<pid_t>& ours);

// Other processes outside `ours` with WebKitGTK loaded (other WebKit programs' own processes).
std::vector<ProcessSample> foreign_webkit_programs(const std::set<pid_t>& ours);

// Processor ticks per second.
double clock_ticks_per_second();

}  // namespace zonvo::bench
