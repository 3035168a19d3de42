/*
 * Works out the answer from the stored Groq key and, if that is empty, the service endpoint.
 */
#include "transcription/groq_readiness.h"

#include "core/app_state.h"
#include "transcription/service_endpoints.h"

namespace zonvo {

Result<Json> has_api_key_command(Invocation& inv) {
    const bool own_key = !inv.app.state().groq_api_key.lock()->empty();
    return Json(own_key || service_base_url().has_value());
}

}  // namespace zonvo
