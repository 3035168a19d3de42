#include "core/test_overrides.h"

#include <cstdlib>

namespace zonvo {

// Alone in its file so that the setting is one compile definition of one small object.
bool test_overrides_enabled() {
#if defined(ZONVO_TEST_OVERRIDES) && ZONVO_TEST_OVERRIDES
    return true;
#else
    return false;
#endif
}

std::optional<std::string> test_override(const char* variable, bool honoured) {
    if (!honoured) return std::nullopt;
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace zonvo
