// Environment variables that point the program at other feeds, keys and certificate authorities are
// honoured by test builds only; a release build reads them from its build settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/test_overrides.h"
#include "transcription/service_endpoints.h"
#include "updater/updater_settings.h"

namespace zonvo {
namespace {

struct ScopedVariable {
    ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedVariable() { ::unsetenv(name_); }
    const char* name_;
};

TEST(EnvironmentOverrides, OnlyATestBuildHonoursThem) {
    ScopedVariable feed(kUpdateFeedUrlVariable, "https://127.0.0.1:9/latest.json");
    ScopedVariable key(kUpdatePubkeyVariable, "a2V5");
    ScopedVariable ca(kCaBundleVariable, "/tmp/some-ca.pem");
    ScopedVariable confirm(kUpdateConfirmSecondsVariable, "2.5");

    // This build is a test build.
    EXPECT_TRUE(test_overrides_enabled());
    auto honoured = updater_settings(true);
    EXPECT_EQ(honoured.endpoints, std::vector<std::string>{"https://127.0.0.1:9/latest.json"});
    EXPECT_EQ(honoured.pubkey, "a2V5");
    EXPECT_EQ(extra_ca_bundle_path(true), "/tmp/some-ca.pem");
    EXPECT_EQ(update_confirm_time(true), std::chrono::milliseconds(2500));

    // As a release build reads them: the build's own values (none in this build) whatever the
    // environment says.
    auto release = updater_settings(false);
    EXPECT_EQ(release.endpoints, std::vector<std::string>{});
    EXPECT_EQ(release.pubkey, "");
    EXPECT_EQ(extra_ca_bundle_path(false), std::nullopt);
    EXPECT_EQ(update_confirm_time(false), UpdateLimits{}.confirm_time);
    EXPECT_EQ(test_override(kUpdateFeedUrlVariable, false), std::nullopt);
}

TEST(EnvironmentOverrides, AnEmptyOrUnusableValueIsNone) {
    ScopedVariable feed(kUpdateFeedUrlVariable, "");
    EXPECT_EQ(test_override(kUpdateFeedUrlVariable, true), std::nullopt);
    for (const char* text : {"0", "-3", "soon", "7200", ""}) {
        ScopedVariable confirm(kUpdateConfirmSecondsVariable, text);
        EXPECT_EQ(update_confirm_time(true), UpdateLimits{}.confirm_time) << text;
    }
}

}  // namespace
}  // namespace zonvo
