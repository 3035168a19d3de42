#pragma once
// Where the local model files live and which file belongs to which `local_model_mode`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/app_state.h"
#include "core/result.h"

namespace zonvo {

struct LocalModelRow {
    LocalModel model;
    std::string_view file_name;
    std::uint64_t nominal_size;  // bytes; the base of the downloaded test and the free-space rule
    std::string_view size_display;
    std::string_view description;
};

// Exactly "quality" (case-sensitive, untrimmed) picks the small model; any other text the tiny one.
const LocalModelRow& local_model_row(std::string_view mode_text);
const LocalModelRow& local_model_row(LocalModel model);

// The stored `local_model_mode` text as it stands; "speed" when missing or not a string. Fails
// only when the settings store cannot be opened.
Result<std::string> read_local_model_mode(App& app);

// The "models" folder of the app data folder; resolving does not create it.
Result<std::filesystem::path> models_dir(App& app);

// A file of at least half the nominal size stands at the model's path.
bool is_model_downloaded(const std::filesystem::path& models_folder, std::string_view file_name,
                         std::uint64_t nominal_size);

// Where a download is written before it has passed its digest check ("<file>.bin.tmp").
std::filesystem::path model_temp_path(const std::filesystem::path& model_path);

// The path as text when it is valid UTF-8.
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path as a double-quoted, escaped string, for error texts about paths that are not text.
std::string quoted_path_text(const std::filesystem::path& path);

}  // namespace zonvo
