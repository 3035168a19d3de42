/*
 * Looks for an update offer, downloads its package, installs it on trial and clears what
 * interrupted runs left behind. A check asks the configured feeds in order and takes the first
 * usable answer, even if that answer is that there is no update. A download goes into a new file
 * in the given folder, and its path is returned only after the minisign signature has been
 * verified. Installation then unpacks that package and marks its version as the one on trial. Both
 * transfers share the stall limit and the `keep_going` test, and their callbacks record why they
 * stopped a transfer so that the error can name the reason.
 */
#include "updater/updater_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "transcription/http_client.h"
#include "transcription/http_status.h"
#include "updater/byte_size.h"
#include "updater/minisign.h"
#include "updater/update_trial.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

// Bounds a whole feed request. Package downloads have no such bound and rely on the stall limit
// alone.
constexpr std::chrono::seconds kFeedTimeout{30};

LowSpeedLimit stall_limit(const UpdateLimits& limits) {
    return LowSpeedLimit{limits.stall_bytes_per_second, limits.stall_time};
}

// Run by both the check and the download, so a missing feed or an unusable key is reported before
// any request goes out. The key is decoded here only to test it; download_update decodes it again
// to use it.
Status check_settings(const UpdaterSettings& settings) {
    if (settings.endpoints.empty()) return fail("No update feed is configured in this build");
    if (settings.pubkey.empty()) return fail("No update signing key is configured in this build");
    if (auto key = decode_minisign_public_key(settings.pubkey); !key) {
        return fail("The configured update signing key is unusable: " + key.error());
    }
    return ok();
}

// An error means this feed gave no usable answer and the next one may be tried; an empty optional
// is a valid answer that there is nothing to offer.
Result<std::optional<OfferedUpdate>> ask_feed(HttpClient& client, const std::string& endpoint,
                                              std::string_view current_version,
                                              const UpdaterSettings& settings,
                                              const KeepGoing& keep_going) {
    if (!endpoint.starts_with("https://"))
        return fail("Refusing an update feed address that is not HTTPS: " + endpoint);
    const std::uint64_t cap = settings.limits.feed_bytes;
    std::string body;
    std::optional<long> refused;
    bool too_large = false;
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = endpoint;
    request.headers = {"Accept: application/json"};
    request.timeout = kFeedTimeout;
    request.follow_redirects = true;
    request.low_speed = stall_limit(settings.limits);
    request.keep_going = keep_going;
    // Read piece by piece, so that no more than the limit is ever held.
    request.on_headers = [&](long status, std::optional<std::uint64_t> length) {
        if (status != 200) {
            refused = status;
            return false;
        }
        // An announced length over the limit is refused before any of the body is kept. The length
        // may be absent, so on_body does its own counting.
        if (length && *length > cap) {
            too_large = true;
            return false;
        }
        return true;
    };
    request.on_body = [&](std::string_view chunk) {
        // `body` never grows past `cap`, so this subtraction cannot wrap, whereas adding the sizes
        // could overflow. With a cap of 100 and 90 bytes held, a chunk of 10 is taken and a chunk
        // of 11 is refused whole.
        if (chunk.size() > cap - body.size()) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto outcome = client.send(request);
    // The reasons noted by the callbacks are tested before the client's outcome, so a transfer
    // stopped on purpose is not reported as an unreachable feed.
    if (too_large)
        return fail("Refusing the update feed " + endpoint + ": it is larger than " +
                    byte_size_text(cap));
    if (refused)
        return fail("The update feed " + endpoint + " answered " + http_status_text(*refused));
    if (!outcome)
        return fail("Failed to reach the update feed " + endpoint + ": " +
                    outcome.error().description);
    if (outcome->body_error)
        return fail("Failed to read the update feed " + endpoint + ": " + *outcome->body_error);
    if (outcome->status != 200) {
        return fail("The update feed " + endpoint + " answered " +
                    http_status_text(outcome->status));
    }
    return offered_update(body, current_version, current_platform_key());
}

// Two random numbers run together in decimal. A clash is unlikely, and the exclusive open in
// download_update turns one into an error instead of overwriting a file.
std::string random_name() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}

}  // namespace

Result<std::optional<OfferedUpdate>> check_for_update(const UpdaterSettings& settings,
                                                      std::string_view current_version,
                                                      const KeepGoing& keep_going) {
    auto refuse = [](const std::string& error) -> Result<std::optional<OfferedUpdate>> {
        log_warn("zonvo_lib::updater", "Update check failed", {log_text("error", error)});
        return fail(error);
    };
    if (auto s = check_settings(settings); !s) return refuse(s.error());
    auto client = http_client();
    if (!client) return refuse(client.error());
    std::string last_error;
    for (const auto& endpoint : settings.endpoints) {
        auto answer = ask_feed(**client, endpoint, current_version, settings, keep_going);
        // Only an error moves on to the next feed. "No update" from the first feed ends the check,
        // so later feeds are fallbacks and are not compared for a newer version.
        if (answer) return answer;
        last_error = answer.error();
        // When the program is quitting, the remaining feeds are not asked and the cut-off request
        // is not logged as a failed check.
        if (keep_going && !keep_going()) break;
        log_warn("zonvo_lib::updater", "Update check failed",
                 {log_text("endpoint", endpoint), log_text("error", last_error)});
    }
    // check_settings has made sure there is at least one endpoint, so the loop ran and
    // `last_error` holds the error of the last feed asked.
    return fail(last_error);
}

// On success the caller owns the returned file and has to remove it; on failure no path is
// returned. Key, signature and address are all checked before the folder or the file is created.
Result<fs::path> download_update(const UpdaterSettings& settings, const OfferedUpdate& update,
                                 const fs::path& folder, const DownloadProgress& progress,
                                 const KeepGoing& keep_going) {
    if (auto s = check_settings(settings); !s) return fail(s.error());
    auto key = decode_minisign_public_key(settings.pubkey);
    if (!key) return fail(key.error());
    // A signature that cannot be read fails before anything is downloaded.
    auto signature = decode_minisign_signature(update.signature);
    if (!signature) return fail("The update's " + signature.error());
    if (!update.url.starts_with("https://"))
        return fail("Refusing a package address that is not HTTPS: " + update.url);
    auto client = http_client();
    if (!client) return fail(client.error());

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Failed to create " + folder.string() + ": " + ec.message());
    // remove_stale_update_files finds abandoned downloads by the ".download-" prefix, so the two
    // places must change together.
    fs::path file = folder / (".download-" + update.version + "-" + random_name() + ".tar.gz");
    // O_EXCL with O_CREAT fails if the name already exists, so the descriptor always belongs to a
    // new file. Mode 0600 keeps it to the user.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Failed to create " + file.string() + ": " + std::strerror(errno));
    // Once the file exists, every failure has to leave through here, or the partial package would
    // stay in the folder. Setting `fd` to -1 marks the descriptor as closed, so it is not closed
    // twice.
    auto drop = [&](std::string error) -> Result<fs::path> {
        if (fd >= 0) ::close(fd);
        fd = -1;
        std::error_code ignored;
        fs::remove(file, ignored);
        return fail(std::move(error));
    };

    const std::uint64_t cap = settings.limits.package_bytes;
    std::optional<long> refused;
    std::optional<std::string> write_error;
    std::optional<std::uint64_t> too_large;  // what was announced, or 0 when the body ran over
    std::uint64_t received = 0;
    bool started = false;
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = update.url;
    // No bound on the whole transfer, so an honest slow link finishes; a stalled one fails, and a
    // quit ends it at once.
    request.timeout = std::chrono::milliseconds(0);
    request.low_speed = stall_limit(settings.limits);
    request.keep_going = keep_going;
    request.follow_redirects = true;
    request.on_headers = [&](long status, std::optional<std::uint64_t> length) {
        if (status != 200) {
            refused = status;
            return false;
        }
        if (length && *length > cap) {
            too_large = *length;
            return false;
        }
        started = true;
        if (progress.started) progress.started(length);
        return true;
    };
    request.on_body = [&](std::string_view chunk) {
        // `received` stays at or below `cap`, so the subtraction cannot wrap. The 0 stored here
        // still makes the optional hold a value: the test after the transfer sees it, and the
        // message leaves out an announced size.
        if (chunk.size() > cap - received) {
            too_large = 0;
            return false;
        }
        received += chunk.size();
        std::size_t done = 0;
        // write may take only part of the data. If 6 of 10 bytes go out, `done` is 6 and the next
        // round writes the remaining 4. An interrupted call is repeated without moving `done`.
        while (done < chunk.size()) {
            ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                write_error = std::strerror(errno);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        if (progress.chunk) progress.chunk(chunk.size());
        return true;
    };
    auto outcome = (*client)->send(request);
    if (too_large) {
        return drop("Refusing the update: the package is larger than " + byte_size_text(cap) +
                    (*too_large ? " (it announced " + byte_size_text(*too_large) + ")" : ""));
    }
    if (refused)
        return drop("Failed to download the update: the server answered " +
                    http_status_text(*refused));
    if (write_error) return drop("Failed to save the update: " + *write_error);
    // Tested before the client's outcome, so a transfer cut off by quitting is not reported as a
    // network error. A download that had just completed is dropped as well.
    if (keep_going && !keep_going()) return drop("Download stopped: the program is quitting");
    if (!outcome) return drop("Failed to download the update: " + outcome.error().description);
    if (outcome->body_error) return drop("Failed to download the update: " + *outcome->body_error);
    // `started` is set only once on_headers has accepted a 200 answer, so an outcome without it
    // did not deliver a package.
    if (!started)
        return drop("Failed to download the update: the server answered " +
                    http_status_text(outcome->status));
    // On disk before it is verified and unpacked; the descriptor is closed either way.
    int sync_error = ::fsync(fd) == 0 ? 0 : errno;
    // `fd` becomes -1 before the result is looked at, so drop does not close it again. The fsync
    // error was saved first because close can overwrite errno.
    int close_error = ::close(std::exchange(fd, -1)) == 0 ? 0 : errno;
    if (sync_error != 0 || close_error != 0) {
        return drop(std::string("Failed to save the update: ") +
                    std::strerror(sync_error ? sync_error : close_error));
    }
    // Reports the end of the transfer, not the success of the update: the signature check below
    // can still fail.
    if (progress.finished) progress.finished();

    if (auto verified = verify_minisign_file(*key, *signature, file); !verified)
        return drop(verified.error());
    log_info("zonvo_lib::updater", "Update downloaded and verified",
             {log_text("version", update.version),
              log_text("trusted_comment", signature->trusted_comment)});
    return file;
}

// The order matters: begin_trial refuses a version whose folder is not there, so unpacking has to
// come first. The package file is left for the caller to remove.
Result<fs::path> install_update(const InstallLayout& layout, const OfferedUpdate& update,
                                const fs::path& package, const UpdateLimits& limits,
                                const KeepGoing& keep_going) {
    UnpackLimits unpack;
    unpack.max_bytes = limits.unpacked_bytes;
    unpack.max_entries = limits.unpacked_entries;
    unpack.keep_going = keep_going;
    auto installed = unpack_into_versions(layout, package, update.version, unpack);
    if (!installed) return fail("Failed to install the update: " + installed.error());
    if (auto s = begin_trial(layout, update.version); !s)
        return fail("Failed to install the update: " + s.error());
    log_info("zonvo_lib::updater", "Update installed; it starts on trial",
             {log_text("version", update.version), log_text("folder", installed->string())});
    return installed;
}

std::size_t remove_stale_update_files(const InstallLayout& layout) {
    // Every name below is one the updater (or install.sh's link switch) makes; nothing else in
    // these folders is touched, and links are removed as links, never followed.
    auto stale = [](const std::string& name, std::initializer_list<std::string_view> prefixes) {
        for (auto prefix : prefixes)
            if (name.starts_with(prefix)) return true;
        return false;
    };
    std::size_t removed = 0;
    auto sweep = [&](const fs::path& folder, std::initializer_list<std::string_view> prefixes) {
        std::error_code ec;
        // Matches are collected first and removed afterwards, so the folder does not change while
        // it is being listed. If it cannot be opened, the loop has no entries and nothing is
        // removed.
        std::vector<fs::path> doomed;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (stale(entry.path().filename().string(), prefixes)) doomed.push_back(entry.path());
        }
        for (const auto& path : doomed) {
            std::error_code ignored;
            if (fs::remove_all(path, ignored) > 0) ++removed;
        }
    };
    sweep(layout.versions(), {".download-", ".incoming-"});
    // Prefixes are compared from the start of the name, so ".trial.new-1" goes while the live
    // "trial" link stays.
    sweep(layout.root, {".current.new-", ".previous.new-", ".trial.new-", ".rolled-back.new-",
                        ".update-notice.new-"});
    return removed;
}

}  // namespace zonvo
