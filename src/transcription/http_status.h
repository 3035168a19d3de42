#pragma once
#include <string>

namespace zonvo {

// The status as error texts write it: the number, a blank and its registered reason phrase
// ("503 Service Unavailable"), or "<unknown status code>" after the number when it has none.
std::string http_status_text(long status);

}  // namespace zonvo
