/*
 * Fetches the model for the stored mode into a temporary file beside its final place, checks its
 * SHA-256 and renames it. A process-wide flag admits one run at a time, and run_download takes the
 * steps in order. During the request the HTTP client calls into a Transfer, which opens the file
 * once the headers are in, writes the chunks and records why it stopped; run_download reads those
 * records when send returns. Sync, close, hash and rename must keep their order, since the final
 * name may appear only after the digest has matched.
 */
#include "transcription/model_download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/folders.h"
#include "core/logging.h"
#include "transcription/endpoints_config.h"
#include "transcription/http_client.h"
#include "transcription/http_status.h"
#include "transcription/model_files.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "zonvo_lib::model_manager";
constexpr std::chrono::seconds kDownloadTimeout{900};

// The SHA-256 of each file as the repository publishes it.
constexpr std::pair<std::string_view, std::string_view> kDigests[] = {
    {"ggml-tiny.en-q5_1.bin", "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b"},
    {"ggml-small.en-q5_1.bin", "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30"},
};

// Two downloads would share one temporary file; the second is refused instead.
std::atomic<bool> g_download_running{false};

// Clears the flag on every way out of download_model. It must be created only after the flag was
// won, or a refused second call would clear the flag of the running one.
struct RunningDownload {
    ~RunningDownload() { g_download_running.store(false); }
};

// Events are best effort: without an event sink nothing is sent, and a failed emit does not stop
// the download.
void emit_event(App& app, std::string_view event, const Json& payload) {
    if (app.events) (void)app.events->emit(event, payload);
}

void emit_progress(App& app, std::string_view file_name, std::uint64_t downloaded,
                   std::uint64_t total, std::uint8_t percent) {
    Json payload = Json::object();
    payload["model"] = file_name;
    payload["downloaded"] = downloaded;
    payload["total"] = total;
    payload["percent"] = percent;
    emit_event(app, "model-download-progress", payload);
}

std::string os_error_text(int err) {
    return std::strerror(err);
}

void remove_quietly(const fs::path& path) {
    ::unlink(path.c_str());
}

// State of one transfer, fed by the client's callbacks.
struct Transfer {
    App& app;
    std::string_view file_name;
    std::uint64_t nominal_size;
    fs::path temp_path;
    bool started = false;  // the final answer's headers have been seen
    // Open exactly while this is not -1. Whoever closes it early must put -1 back, because the
    // destructor closes what is left.
    int fd = -1;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint8_t last_percent = 0;
    std::optional<long> refused_status;  // a final answer outside 2xx
    std::optional<std::string> failure;  // a file error met inside a callback
    // Set only for a failed write. When the open itself failed, this transfer has created nothing,
    // so whatever stands at the temporary path is left alone.
    bool remove_temp = false;

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }

    // At the end of the final answer's headers: check the status, learn the length, create the
    // temporary file. False stops the transfer before any of the body is read.
    bool begin_body(long status, std::optional<std::uint64_t> length) {
        started = true;
        if (status < 200 || status > 299) {
            refused_status = status;
            return false;
        }
        // Without a stated length the table's rounded size is the base for the percentage, so
        // progress is then approximate and can pass 100.
        total = length ? *length : nominal_size;
        // O_TRUNC drops what an earlier, broken attempt left behind, so each download starts from
        // byte zero. O_NOFOLLOW makes the open fail when the temporary name is a symbolic link,
        // and 0600 keeps a newly created file to its owner.
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            failure = "Failed to create temp file: " + os_error_text(errno);
            return false;
        }
        return true;
    }

    bool write_chunk(std::string_view chunk) {
        std::size_t done = 0;
        while (done < chunk.size()) {
            // write may take only part of the chunk, so the loop goes on from what was accepted;
            // an interrupted call is simply repeated.
            ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = "Failed to write chunk: " + os_error_text(errno);
                remove_temp = true;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        downloaded += chunk.size();
        const std::uint8_t percent = download_percent(downloaded, total);
        // One event per whole percent rather than per chunk: with a total of 31,000,000 bytes that
        // is about every 310,000 bytes. Since last_percent starts at 0, no event is sent for 0
        // percent.
        if (percent != last_percent) {
            last_percent = percent;
            emit_progress(app, file_name, downloaded, total, percent);
        }
        return true;
    }

    void drop_temp() {
        // Exchanging in -1 keeps the destructor from closing the same descriptor number again,
        // which could by then belong to another file.
        if (fd >= 0) ::close(std::exchange(fd, -1));
        remove_quietly(temp_path);
    }
};

// Syncing the folder makes the rename itself durable. Errors are ignored because the model is
// already in place under its final name.
void sync_folder(const fs::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

Result<fs::path> run_download(App& app, const ModelDownloadOptions& options) {
    auto mode = read_local_model_mode(app);
    if (!mode) return fail(mode.error());
    const LocalModelRow& row = local_model_row(*mode);
    const std::string url = model_download_url(model_base_url(), row.file_name);

    auto folder = models_dir(app);
    if (!folder) return fail(folder.error());

    // A tenth on top as reserve: 31,000,000 bytes ask for 34,100,000, which the error text shows
    // as 32 MB because it divides by 1,048,576 and drops the rest. When the free space cannot be
    // learned, the check is skipped.
    const std::uint64_t needed = row.nominal_size + row.nominal_size / 10;
    const auto free_bytes =
        options.free_space ? options.free_space(*folder) : free_space_for(*folder);
    if (free_bytes && *free_bytes < needed) {
        return fail("Not enough disk space. Need " + std::to_string(needed / 1'048'576) +
                    " MB but only " + std::to_string(*free_bytes / 1'048'576) +
                    " MB available. Please free up some space and try again.");
    }

    if (auto made = ensure_private_dir(*folder); !made) {
        return fail("Failed to create models directory: " + made.error());
    }
    // A path that cannot be examined counts as not being a folder too, so the download ends here
    // rather than at the open.
    if (std::error_code ec; !fs::is_directory(*folder, ec)) {
        return fail("Failed to create models directory: " + folder->string() +
                    " exists and is not a folder");
    }
    const fs::path model_path = *folder / row.file_name;
    const fs::path temp_path = model_temp_path(model_path);

    auto client = http_client();
    if (!client) return fail(client.error());

    Transfer transfer{app, row.file_name, row.nominal_size, temp_path};
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = url;
    request.timeout = kDownloadTimeout;
    request.follow_redirects = true;
    // Both callbacks hold references to the local transfer, which therefore has to outlive the
    // send call.
    request.on_headers = [&](long status, std::optional<std::uint64_t> length) {
        return transfer.begin_body(status, length);
    };
    request.on_body = [&](std::string_view chunk) { return transfer.write_chunk(chunk); };
    auto outcome = (*client)->send(request);

    // The reasons recorded by the callbacks are looked at before the outcome, so the user sees the
    // status or file error that stopped the transfer and not the client's account of the stop.
    if (transfer.refused_status) {
        return fail("Download failed with status: " + http_status_text(*transfer.refused_status));
    }
    if (transfer.failure) {
        if (transfer.remove_temp) transfer.drop_temp();
        return fail(*transfer.failure);
    }
    if (!outcome) return fail("Failed to start download: " + outcome.error().description);
    if (outcome->body_error) {
        if (transfer.fd >= 0) transfer.drop_temp();
        return fail("Download error: " + *outcome->body_error);
    }
    // When on_headers was not called, its work is done here: a status such as 302 is refused, and
    // a 2xx one opens the file, so the fsync below has a valid descriptor.
    if (!transfer.started) {
        // A redirect that could not be followed (no Location) ends as the final answer.
        if (!transfer.begin_body(outcome->status, std::nullopt)) {
            if (transfer.refused_status) {
                return fail("Download failed with status: " +
                            http_status_text(*transfer.refused_status));
            }
            return fail(*transfer.failure);
        }
    }

    // On disk before it can be renamed into place, so a crash never leaves a half-written model.
    if (::fsync(transfer.fd) != 0) {
        // Saved first, because the close and unlink in drop_temp may overwrite errno.
        const int err = errno;
        transfer.drop_temp();
        return fail("Failed to flush file: " + os_error_text(err));
    }
    // close can report a late write error, so its result counts. The member is already -1 by then,
    // so the destructor leaves the descriptor alone even after a failure.
    if (::close(std::exchange(transfer.fd, -1)) != 0) {
        const int err = errno;
        remove_quietly(temp_path);
        return fail("Failed to flush file: " + os_error_text(err));
    }
    // Both byte counts are the total here, so the page ends at 100 even when the length was only
    // estimated.
    emit_progress(app, row.file_name, transfer.total, transfer.total, 100);

    std::string expected;
    if (options.expected_digest)
        expected = *options.expected_digest;
    else if (auto held = expected_model_digest(row.file_name))
        expected = std::string(*held);

    Json verifying = Json::object();
    verifying["model"] = row.file_name;
    emit_event(app, "model-download-verifying", verifying);

    auto actual = sha256_file_hex(temp_path);
    if (!actual) return fail("Failed to calculate file hash: " + actual.error());
    // An exact text comparison, so a digest passed in the options has to be lowercase hex like the
    // one computed.
    if (*actual != expected) {
        remove_quietly(temp_path);
        return fail("Model verification failed: hash mismatch. Expected " + expected + " but got " +
                    *actual + ". The download may be corrupted - please try again.");
    }

    // Both names are in the same folder, so the rename replaces an older model in one step: a
    // reader opening the path gets the old file or the new one, not a mixture.
    if (::rename(temp_path.c_str(), model_path.c_str()) != 0) {
        const int err = errno;
        remove_quietly(temp_path);
        return fail("Failed to finalize download: " + os_error_text(err));
    }
    sync_folder(*folder);

    Json complete = Json::object();
    complete["model"] = row.file_name;
    complete["path"] = display_model_path(model_path);
    emit_event(app, "model-download-complete", complete);
    log_info(kTarget, "Model download complete", {log_text("model", row.file_name)});
    return model_path;
}

}  // namespace

Result<fs::path> download_model(App& app, const ModelDownloadOptions& options) {
    bool expected = false;
    // Test and set in one atomic step; with a separate load and store two callers could both see
    // false and go on.
    if (!g_download_running.compare_exchange_strong(expected, true)) {
        return fail("Failed to start download: another model download is still running");
    }
    RunningDownload running;
    auto path = run_download(app, options);
    // The page shows the reason; the log keeps it for whoever reads it later.
    if (!path) log_warn(kTarget, "Model download failed", {log_text("error", path.error())});
    return path;
}

std::string display_model_path(const fs::path& path) {
    if (auto text = path_text(path)) return *text;
    log_warn(kTarget, "Model path " + quoted_path_text(path) + " contains non-UTF-8 characters");
    return "[path contains special characters]";
}

std::string model_base_url() {
    const char* value = std::getenv(kModelBaseUrlVariable);
    // A variable that is set but empty counts as unset.
    std::string url = value && *value ? value : kBuiltInModelBaseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string model_download_url(std::string_view base_url, std::string_view file_name) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url) + "/resolve/main/" + std::string(file_name);
}

std::optional<std::string_view> expected_model_digest(std::string_view file_name) {
    for (const auto& [name, digest] : kDigests) {
        if (name == file_name) return digest;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> free_space_for(const fs::path& folder) {
    fs::path probe = folder;
    for (;;) {
        struct statvfs info {};
        if (::statvfs(probe.c_str(), &info) == 0) {
            // f_bavail leaves out blocks reserved for privileged users and is counted in units of
            // f_frsize. Both are widened before the multiplication so that a large disk cannot
            // overflow a narrower type.
            return static_cast<std::uint64_t>(info.f_bavail) *
                   static_cast<std::uint64_t>(info.f_frsize);
        }
        // Only a missing path leads on to its parent; other errors give up. The last two tests end
        // the climb at the root or at the first part of a relative path.
        if (errno != ENOENT || !probe.has_parent_path() || probe.parent_path() == probe)
            return std::nullopt;
        probe = probe.parent_path();
    }
}

std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total) {
    // Division in floating point makes a total of 0 harmless to compute: 0 of 0 is not a number
    // and gives 0, while 5 of 0 is infinite and ends at 255. In the usual case 15,500,000 of
    // 31,000,000 gives 50.
    const double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    if (std::isnan(percent)) return 0;
    const double truncated = std::trunc(percent);
    if (truncated <= 0.0) return 0;
    if (truncated >= 255.0) return 255;
    return static_cast<std::uint8_t>(truncated);
}

Result<std::string> sha256_file_hex(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return fail("the digest could not be set up");
    }
    char block[8192];
    for (;;) {
        // Reading in blocks keeps memory use constant whatever the model's size.
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(os_error_text(err));
        }
        if (n == 0) break;
        EVP_DigestUpdate(md.get(), block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, then the low one: the byte 0xAF becomes "af". The 32 bytes of a SHA-256
        // thus give 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace zonvo
