#include "updater/safe_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "updater/byte_size.h"

namespace zonvo {

namespace {

// Path components without "." and empty ones; none when a ".." or an absolute path is met.
std::optional<std::vector<std::string>> components(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// A link may not leave the top-level folder that holds it (the one folder a package installs);
// one at the top level may not leave the target folder.
std::size_t link_floor(const std::vector<std::string>& parent) {
    return parent.empty() ? 0 : 1;
}

// Links followed per resolution before it counts as going round in circles, as the kernel does.
constexpr int kMaxLinkHops = 40;
// Steps of all resolutions of one package together, so that tangled links cannot hold us up.
constexpr std::size_t kMaxResolutionSteps = 4'000'000;

struct Resolution {
    const ArchiveLinks* links = nullptr;  // none: the names alone
    std::size_t floor = 0;
    int hops = 0;
    std::size_t* steps = nullptr;
    bool circular = false;
};

// Where `target` leads, seen from folder `at`, step by step and through the links it meets; none
// when a step goes above the floor.
std::optional<std::vector<std::string>> resolve(Resolution& r, std::vector<std::string> at,
                                                std::string_view target) {
    if (target.empty() || target.front() == '/') return std::nullopt;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        std::string_view part = target.substr(start, end - start);
        start = end + 1;
        if (r.steps && ++*r.steps > kMaxResolutionSteps) {
            r.circular = true;
            return std::nullopt;
        }
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.size() <= r.floor) return std::nullopt;
            at.pop_back();
            continue;
        }
        at.emplace_back(part);
        if (!r.links) continue;
        auto link = r.links->find(joined(at));
        if (link == r.links->end()) continue;
        if (++r.hops > kMaxLinkHops) {
            r.circular = true;
            return std::nullopt;
        }
        at.pop_back();
        auto next = resolve(r, std::move(at), link->second);
        if (!next) return std::nullopt;
        at = std::move(*next);
    }
    return at;
}

// Whether a symbolic link at `link_path` (inside the folder) stays within its floor, judged from
// the names alone: every ".." must have a folder to climb out of.
bool link_stays_inside(std::string_view link_path, std::string_view target) {
    auto parent = components(link_path);
    if (!parent || parent->empty()) return false;
    parent->pop_back();
    Resolution r;
    r.floor = link_floor(*parent);
    return resolve(r, *parent, target).has_value();
}

std::string errno_text() {
    return std::strerror(errno);
}

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the folder that holds the entry's last component, creating missing folders on the way and
// never following a symbolic link, so nothing can be written through one.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts, const std::string& shown) {
    Fd dir(::dup(root));
    if (dir.fd < 0) return fail("Failed to unpack " + shown + ": " + errno_text());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next =
            ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                return fail("Failed to unpack " + shown + ": " + errno_text());
            }
            next =
                ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) return fail("Failed to unpack " + shown + ": " + errno_text());
        dir = Fd(next);
    }
    return dir;
}

// What the unpacking has used of its limits so far.
struct Budget {
    const UnpackLimits* limits = nullptr;
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
};

std::string too_large_text(const UnpackLimits& limits) {
    return "Refusing the package: it unpacks to more than " + byte_size_text(limits.max_bytes);
}

const char* kStoppedText = "Unpacking stopped: the program is quitting";

Status write_file(archive* a, int parent, const std::string& name, mode_t mode,
                  const std::string& shown, Budget& budget) {
    const UnpackLimits& limits = *budget.limits;
    Fd out(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0) return fail("Failed to unpack " + shown + ": " + errno_text());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The file's length so far: sparse gaps count as much as data, so no file can claim more room
    // than the limit allows.
    std::uint64_t length = 0;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
            return fail("Failed to unpack " + shown + ": " + archive_error_string(a));
        if (limits.keep_going && !limits.keep_going()) return fail(kStoppedText);
        if (offset < 0) return fail("Failed to unpack " + shown + ": a negative offset");
        std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
        if (end > length) {
            if (end - length > limits.max_bytes - budget.bytes) return fail(too_large_text(limits));
            budget.bytes += end - length;
            length = end;
        }
        // Sparse files come as blocks with gaps; the gaps stay holes.
        const char* p = static_cast<const char*>(block);
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(out.fd, p + done, size - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("Failed to unpack " + shown + ": " + errno_text());
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // A file that ends in a gap gets its full length as a hole.
    if (offset > 0 && static_cast<std::uint64_t>(offset) > length) {
        std::uint64_t end = static_cast<std::uint64_t>(offset);
        if (end - length > limits.max_bytes - budget.bytes) return fail(too_large_text(limits));
        budget.bytes += end - length;
        if (::ftruncate(out.fd, static_cast<off_t>(end)) != 0)
            return fail("Failed to unpack " + shown + ": " + errno_text());
    }
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0) {
        return fail("Failed to unpack " + shown + ": " + errno_text());
    }
    return ok();
}

// Syncs every folder below and including `dir`, so the names of the unpacked files are on disk too.
Status sync_folders(const std::filesystem::path& dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> folders{dir};
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::end(it); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
    }
    if (ec) return fail("Failed to sync " + dir.string() + ": " + ec.message());
    for (const auto& f : folders) {
        Fd d(::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (d.fd < 0 || ::fsync(d.fd) != 0)
            return fail("Failed to sync " + f.string() + ": " + errno_text());
    }
    return ok();
}

}  // namespace

std::optional<std::string> refuse_archive_entry(const ArchiveEntry& entry) {
    auto parts = components(entry.path);
    if (!parts) return "\"" + entry.path + "\" leaves the target folder";
    if (parts->empty()) {
        if (entry.kind == ArchiveEntryKind::Directory) return std::nullopt;  // "./" itself
        return "\"" + entry.path + "\" has no name";
    }
    switch (entry.kind) {
        case ArchiveEntryKind::File:
        case ArchiveEntryKind::Directory:
            return std::nullopt;
        case ArchiveEntryKind::Symlink:
            if (!link_stays_inside(entry.path, entry.link_target)) {
                return "\"" + entry.path + "\" links to \"" + entry.link_target +
                       "\", outside the target folder";
            }
            return std::nullopt;
        case ArchiveEntryKind::Hardlink: {
            auto target = components(entry.link_target);
            if (!target || target->empty()) {
                return "\"" + entry.path + "\" links to \"" + entry.link_target +
                       "\", outside the target folder";
            }
            return std::nullopt;
        }
        case ArchiveEntryKind::Special:
            return "\"" + entry.path + "\" is a device or special file";
    }
    return "\"" + entry.path + "\" is of an unknown kind";
}

std::optional<std::string> refuse_archive_links(const ArchiveLinks& links) {
    std::size_t steps = 0;
    for (const auto& [path, target] : links) {
        auto parts = components(path);
        if (!parts || parts->empty()) return "\"" + path + "\" leaves the target folder";
        parts->pop_back();
        Resolution r;
        r.links = &links;
        r.floor = link_floor(*parts);
        r.steps = &steps;
        if (!resolve(r, *parts, target)) {
            if (r.circular)
                return "\"" + path + "\" links to \"" + target +
                       "\" through links that go round in circles";
            return "\"" + path + "\" links to \"" + target +
                   "\", which through other links of the package leads outside its folder";
        }
    }
    return std::nullopt;
}

Status unpack_archive(const std::filesystem::path& archive_path,
                      const std::filesystem::path& target, const UnpackLimits& limits) {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) return fail("Failed to unpack: out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return fail("Failed to unpack " + archive_path.filename().string() + ": " +
                    archive_error_string(a.get()));
    }
    Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) return fail("Failed to unpack into " + target.string() + ": " + errno_text());

    archive_entry* e = nullptr;
    std::size_t count = 0;
    Budget budget;
    budget.limits = &limits;
    ArchiveLinks links;
    for (;;) {
        if (limits.keep_going && !limits.keep_going()) return fail(kStoppedText);
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (++budget.entries > limits.max_entries) {
            return fail("Refusing the package: it holds more than " +
                        std::to_string(limits.max_entries) + " files and folders");
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            return fail("Failed to unpack " + archive_path.filename().string() + ": " +
                        archive_error_string(a.get()));
        }
        ArchiveEntry entry;
        const char* name = archive_entry_pathname(e);
        entry.path = name ? name : "";
        if (const char* hard = archive_entry_hardlink(e)) {
            entry.kind = ArchiveEntryKind::Hardlink;
            entry.link_target = hard;
        } else {
            switch (archive_entry_filetype(e)) {
                case AE_IFREG:
                    entry.kind = ArchiveEntryKind::File;
                    break;
                case AE_IFDIR:
                    entry.kind = ArchiveEntryKind::Directory;
                    break;
                case AE_IFLNK:
                    entry.kind = ArchiveEntryKind::Symlink;
                    entry.link_target = archive_entry_symlink(e) ? archive_entry_symlink(e) : "";
                    break;
                default:
                    entry.kind = ArchiveEntryKind::Special;
                    break;
            }
        }
        if (auto why = refuse_archive_entry(entry)) return fail("Refusing the package: " + *why);
        auto parts = *components(entry.path);
        if (parts.empty()) continue;
        auto parent = open_parent(root.fd, parts, entry.path);
        if (!parent) return fail(parent.error());
        const std::string& last = parts.back();
        // Only the owner may write; set-id and sticky bits never come from a package.
        mode_t mode = archive_entry_perm(e) & 0755;
        switch (entry.kind) {
            case ArchiveEntryKind::Directory:
                if (::mkdirat(parent->fd, last.c_str(), 0755) != 0 && errno != EEXIST) {
                    return fail("Failed to unpack " + entry.path + ": " + errno_text());
                } else {
                    struct stat st {};
                    if (::fstatat(parent->fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !S_ISDIR(st.st_mode)) {
                        return fail("Failed to unpack " + entry.path + ": not a folder");
                    }
                }
                break;
            case ArchiveEntryKind::File:
                // What the header announces is refused before anything of it is written.
                if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0 &&
                    static_cast<std::uint64_t>(archive_entry_size(e)) >
                        limits.max_bytes - budget.bytes) {
                    return fail(too_large_text(limits));
                }
                if (auto s = write_file(a.get(), parent->fd, last, mode | S_IRUSR | S_IWUSR,
                                        entry.path, budget);
                    !s)
                    return s;
                break;
            case ArchiveEntryKind::Symlink:
                if (::symlinkat(entry.link_target.c_str(), parent->fd, last.c_str()) != 0) {
                    return fail("Failed to unpack " + entry.path + ": " + errno_text());
                }
                links[joined(parts)] = entry.link_target;
                break;
            case ArchiveEntryKind::Hardlink: {
                auto target_parts = *components(entry.link_target);
                auto from = open_parent(root.fd, target_parts, entry.path);
                if (!from) return fail(from.error());
                // Flag 0: a link to a symbolic link names the link itself, never what it points to.
                if (::linkat(from->fd, target_parts.back().c_str(), parent->fd, last.c_str(), 0) !=
                    0) {
                    return fail("Failed to unpack " + entry.path + ": " + errno_text());
                }
                // A second name of a symbolic link is a link of its own, read from its new place.
                if (auto linked = links.find(joined(target_parts)); linked != links.end())
                    links[joined(parts)] = linked->second;
                break;
            }
            case ArchiveEntryKind::Special:
                break;  // refused above
        }
        ++count;
    }
    if (count == 0)
        return fail("Failed to unpack " + archive_path.filename().string() +
                    ": the archive is empty");
    // Nothing was written through a link while unpacking; what the links lead to once they are
    // followed through each other is judged now that all of them are known.
    if (auto why = refuse_archive_links(links)) return fail("Refusing the package: " + *why);
    return sync_folders(target);
}

}  // namespace zonvo
