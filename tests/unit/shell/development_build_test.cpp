// The application configuration of a development build: this program compiles the build setting
// on, whatever the build folder's own setting is.
#include <gtest/gtest.h>

#include "app/app_configuration.h"
#include "shell/permissions.h"
#include "shell/window_address.h"

namespace zonvo {
namespace {

TEST(DevelopmentBuild, WindowsLoadTheirPagesFromTheDevelopmentServer) {
    auto config = build_app_config();
    ASSERT_TRUE(config.development_build);
    ASSERT_EQ(config.windows.size(), 2u);
    EXPECT_EQ(window_start_address(config.windows[0], config), "http://127.0.0.1:5173/");
    EXPECT_EQ(window_start_address(config.windows[1], config), "http://127.0.0.1:5173/minibar");
    EXPECT_EQ(pages_origin(config), "http://127.0.0.1:5173");
    // The rest of the configuration is the release build's.
    EXPECT_EQ(config.csp.size(), 8u);
    ASSERT_NE(config.permissions, nullptr);
    EXPECT_EQ(config.permissions->allowed.size(), 117u);
}

}  // namespace
}  // namespace zonvo
