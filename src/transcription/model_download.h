#pragma once
// Downloading the model file of the stored `local_model_mode` over HTTPS: progress events, a
// SHA-256 check against the digest held here, and only then the file under its final name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"

namespace zonvo {

// The model repository is part of the build (ZONVO_MODEL_BASE_URL in CMake, by default the one
// whisper.cpp's own download script uses); the variable of the same name replaces it at run time
// (tests point it at a loopback server).
inline constexpr const char* kModelBaseUrlVariable = "ZONVO_MODEL_BASE_URL";

struct ModelDownloadOptions {
    // Bytes free to this user where the folder is (or would be); nullopt skips the check.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    // Replaces the digest held for the file; for tests, which cannot serve the real model.
    std::optional<std::string> expected_digest;
};

// Fetches, verifies and installs the model; returns the model file's path. One download at a time:
// a second one while another runs is refused.
Result<std::filesystem::path> download_model(App& app, const ModelDownloadOptions& options = {});

// The path as the "model-download-complete" event shows it.
std::string display_model_path(const std::filesystem::path& path);

// ---- pieces exposed for tests ----

// The repository address without a trailing slash.
std::string model_base_url();
std::string model_download_url(std::string_view base_url, std::string_view file_name);
std::optional<std::string_view> expected_model_digest(std::string_view file_name);
// statvfs on the folder, or on its nearest existing parent while it does not exist yet.
std::optional<std::uint64_t> free_space_for(const std::filesystem::path& folder);
// downloaded / total × 100, truncated and kept within 0..255 (not a number gives 0).
std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total);
// Lowercase hex SHA-256 of a file, read in 8,192-byte blocks.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace zonvo
