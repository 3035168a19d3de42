#pragma once
// Environment variables that point the program at other servers, keys and certificate authorities
// (loopback fakes and a CA made for a test run). Only test builds honour them: the build setting
// ZONVO_TEST_OVERRIDES (CMake, on by default so the tests can use them) is off in `make package`,
// so a release takes its feed, signing key and trust from the build alone.
#include <optional>
#include <string>

namespace zonvo {

// Whether this build honours the overrides.
bool test_overrides_enabled();

// The variable's value when `honoured` and it is set and not empty.
std::optional<std::string> test_override(const char* variable,
                                         bool honoured = test_overrides_enabled());

}  // namespace zonvo
