#pragma once
// The front-end's commands about the local model of the stored `local_model_mode`.
#include "core/dispatcher.h"

namespace zonvo {

Result<Json> get_local_model_status_command(Invocation& inv);
Result<Json> get_local_model_info_command(Invocation& inv);
Result<Json> delete_local_model_command(Invocation& inv);
// Asynchronous: runs the whole download and replies with the model file's path.
Result<Json> download_local_model_command(Invocation& inv);

}  // namespace zonvo
