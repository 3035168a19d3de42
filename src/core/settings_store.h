#pragma once
// The key-value settings file ("settings.json"). One shared store per file; every change arranges
// an automatic save 100 ms later (a further change moves it on), and writers follow their changes
// with an explicit save.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>

#include "core/json.h"
#include "core/result.h"

namespace zonvo {

class AsyncRuntime;

class SettingsStore {
public:
    // Opens the file: a missing file is an empty store; a file that cannot be read or parsed is
    // renamed aside ("settings.json.corrupt-<UTC time>") first, so no later save destroys it.
    SettingsStore(std::filesystem::path file, AsyncRuntime* runtime,
                  std::chrono::milliseconds auto_save_delay = std::chrono::milliseconds(100));
    ~SettingsStore();

    std::optional<Json> get(std::string_view key) const;
    // Typed reads: a value of another JSON type reads as missing, like an absent key.
    std::optional<std::string> get_string(std::string_view key) const;
    std::optional<bool> get_bool(std::string_view key) const;
    void set(std::string_view key, Json value);
    void remove(std::string_view key);
    // Drops any pending automatic save and writes the whole store at once, atomically.
    Status save();

    const std::filesystem::path& file() const { return shared_->file; }

    // Runs on the automatic save's thread between taking its copy of the store and writing it;
    // tests hold the save there to see what a late writer does.
    void set_auto_save_pause(std::function<void()> pause);

private:
    // Shared with a pending automatic save, which may still be running when the store goes away.
    struct Shared {
        std::filesystem::path file;
        mutable std::mutex mutex;
        Json values = Json::object();
        std::uint64_t generation = 0;  // moves on with each change; an auto-save only runs if unchanged
        std::uint64_t revision = 0;    // moves on with each change of the values only
        std::function<void()> auto_save_pause;
        std::mutex save_mutex;         // one file write at a time
        std::uint64_t written_revision = 0;  // of the newest copy on disk; under save_mutex
        // Writes a copy of the values taken at `revision`, unless a newer one is on disk already:
        // a writer delayed between its copy and its write must not put an older state back.
        Status write_file(const Json& document, std::uint64_t revision);
    };
    void arrange_auto_save();

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    AsyncRuntime* runtime_;
    std::chrono::milliseconds delay_;
    std::unique_ptr<boost::asio::steady_timer> timer_;  // touched only under shared_->mutex
};

// The settings store service: hands out the one store per file of the app data folder.
class SettingsService {
public:
    explicit SettingsService(AsyncRuntime* runtime) : runtime_(runtime) {}
    Result<std::shared_ptr<SettingsStore>> open(std::string_view file_name);

private:
    AsyncRuntime* runtime_;
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
};

inline constexpr const char* kSettingsFileName = "settings.json";

// Writes the bytes to a temporary file beside the target, flushes it to disk and renames it over
// the target, so a crash leaves the old file or the new one, never a mix. Mode 0600.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// Removes what an interrupted `write_file_atomically` of `target` left behind: its temporary
// files of processes that no longer run.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace zonvo
