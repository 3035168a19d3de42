/*
 * Checks which address a window opens first and which addresses it may load after that. The
 * development_build flag chooses between the app's own scheme and the local development server, so
 * both tests compare a release and a development configuration side by side.
 */
#include <gtest/gtest.h>

#include "shell/navigation_rule.h"
#include "shell/window_address.h"

namespace zonvo {
namespace {

TEST(WindowAddress, ReleaseBuildsOpenTheirOwnPagesAndDevelopmentBuildsTheDevelopmentServer) {
    AppConfig release;
    AppConfig development;
    development.development_build = true;
    // Three ways to write a page: "index.html" becomes the bare root, "/minibar" keeps its single
    // slash, and "overlay" is given one, ending in "/overlay".
    WindowConfig main, minibar, bare;
    main.url = "index.html";
    minibar.url = "/minibar";
    bare.url = "overlay";
    struct Case {
        const AppConfig* config;
        const WindowConfig* window;
        const char* address;
    } cases[] = {
        {&release, &main, "zonvo://localhost/"},
        {&release, &minibar, "zonvo://localhost/minibar"},
        {&release, &bare, "zonvo://localhost/overlay"},
        {&development, &main, "http://127.0.0.1:5173/"},
        {&development, &minibar, "http://127.0.0.1:5173/minibar"},
    };
    for (const auto& c : cases) EXPECT_EQ(window_start_address(*c.window, *c.config), c.address);
}

TEST(WindowAddress, WindowsShowOnlyPagesOfTheirOrigin) {
    AppConfig release;
    AppConfig development;
    development.development_build = true;
    development.dev_url = "http://127.0.0.1:5173/";  // a trailing slash names the same origin
    EXPECT_EQ(pages_origin(release), "zonvo://localhost");
    EXPECT_EQ(pages_origin(development), "http://127.0.0.1:5173");
    struct Case {
        const char* uri;
        bool release, development;
    } cases[] = {
        {"zonvo://localhost/", true, false},
        {"zonvo://localhost/minibar", true, false},
        {"http://127.0.0.1:5173/minibar", false, true},
        {"http://127.0.0.1:5173/@vite/client", false, true},
        {"http://127.0.0.1:51730/", false, false},
        {"http://127.0.0.1:5173.evil.example/", false, false},
        {"zonvo://localhost.evil/", false, false},
        {"https://example.com/", false, false},
        {"zonvo://localhost", false, false},
    };
    for (const auto& c : cases) {
        // Only Load is tested for, so refusals of different kinds are not told apart.
        EXPECT_EQ(judge_navigation(c.uri, pages_origin(release)) == NavigationVerdict::Load, c.release) << c.uri;
        EXPECT_EQ(judge_navigation(c.uri, pages_origin(development)) == NavigationVerdict::Load, c.development)
            << c.uri;
    }
}

}  // namespace
}  // namespace zonvo
