/*
 * Answers the front-end's requests to show, describe, delete or fetch the speech model. The
 * status, info and delete handlers read the stored mode, map it to a table row and work from that
 * row; the download handler leaves this to download_model. The handlers keep nothing between
 * calls, so a changed mode counts from the next command on.
 */
#include "transcription/model_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transcription/model_download.h"
#include "transcription/model_files.h"

namespace zonvo {

namespace fs = std::filesystem;

Result<Json> get_local_model_status_command(Invocation& inv) {
    auto mode = read_local_model_mode(inv.app);
    if (!mode) return fail(mode.error());
    const LocalModelRow& row = local_model_row(*mode);
    auto folder = models_dir(inv.app);
    if (!folder) return fail(folder.error());
    const fs::path path = *folder / row.file_name;
    // Judged by size alone, not by digest: the 31,000,000-byte row counts as downloaded from
    // 15,500,000 bytes on.
    const bool downloaded = is_model_downloaded(*folder, row.file_name, row.nominal_size);

    Json status = Json::object();
    status["model"] = row.file_name;
    status["downloaded"] = downloaded;
    status["size_bytes"] = row.nominal_size;
    status["size_display"] = row.size_display;
    // The path stays null without a model, and also when it is not valid UTF-8 and so cannot go
    // into JSON.
    auto text = downloaded ? path_text(path) : std::nullopt;
    status["path"] = text ? Json(*text) : Json(nullptr);
    return status;
}

Result<Json> get_local_model_info_command(Invocation& inv) {
    auto mode = read_local_model_mode(inv.app);
    if (!mode) return fail(mode.error());
    const LocalModelRow& row = local_model_row(*mode);
    // The reply is positional, and the mode is the stored text itself: an unknown mode comes back
    // unchanged beside the tiny model's size and description.
    return Json::array({*mode, row.size_display, row.description});
}

Result<Json> delete_local_model_command(Invocation& inv) {
    auto mode = read_local_model_mode(inv.app);
    if (!mode) return fail(mode.error());
    const LocalModelRow& row = local_model_row(*mode);
    auto folder = models_dir(inv.app);
    if (!folder) return fail(folder.error());
    const fs::path path = *folder / row.file_name;
    struct stat info {};
    // lstat does not follow links, so a dangling link is still found and unlink then removes the
    // link itself. With nothing there, the delete counts as done.
    if (::lstat(path.c_str(), &info) != 0) return Json(nullptr);
    if (::unlink(path.c_str()) != 0)
        return fail(std::string("Failed to delete model: ") + std::strerror(errno));
    return Json(nullptr);
}

Result<Json> download_local_model_command(Invocation& inv) {
    auto path = download_model(inv.app);
    if (!path) return fail(path.error());
    // The model is already installed here; a path that is not UTF-8 only makes the reply an error.
    if (auto text = path_text(*path)) return Json(*text);
    return fail("Downloaded model path contains unsupported characters: " +
                quoted_path_text(*path));
}

}  // namespace zonvo
