// The application context as start-up builds it: permission data, the updater's settings and the
// icons, which must all show the emblem the pages show.
#include "app/app_configuration.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "shell/permissions.h"
#include "shell/window_address.h"

namespace zonvo {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
    return fs::path(std::getenv("ZONVO_SOURCE_DIR"));
}

// A picture as RGBA rows, scaled to `size` by averaging (none when it cannot be read).
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

Picture load(const fs::path& file, int size = 0) {
    Picture p;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!pixbuf) {
        ADD_FAILURE() << file << ": " << (error ? error->message : "unreadable");
        if (error) g_error_free(error);
        return p;
    }
    if (size > 0 && gdk_pixbuf_get_width(pixbuf) != size) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_HYPER);
        g_object_unref(pixbuf);
        pixbuf = scaled;
    }
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf)) << file;
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < p.height; ++y)
        p.rgba.insert(p.rgba.end(), data + y * stride, data + y * stride + p.width * 4);
    g_object_unref(pixbuf);
    return p;
}

// How far a picture is from the pages' emblem scaled to its size: the mean difference of the
// coverage, 0 to 255.
double distance_from_emblem(const std::vector<std::uint8_t>& rgba, int size) {
    Picture emblem = load(source_dir() / "frontend/static/zonvo-idle.png", size);
    if (emblem.rgba.size() != rgba.size()) return 255;
    double sum = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        sum += std::abs(int(rgba[i]) - int(emblem.rgba[i]));
    return sum / (rgba.size() / 4);
}

bool all_gold(const std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] > 0 && (rgba[i] != 0xBB || rgba[i + 1] != 0x95 || rgba[i + 2] != 0x4D))
            return false;
    }
    return true;
}

TEST(AppConfiguration, TheDefaultIconIsThePagesEmblemInGold) {
    auto config = build_app_config();
    ASSERT_TRUE(config.default_icon);
    const auto& icon = *config.default_icon;
    ASSERT_EQ(icon.width, 16u);
    ASSERT_EQ(icon.height, 16u);
    ASSERT_EQ(icon.rgba.size(), 1024u);
    EXPECT_TRUE(all_gold(icon.rgba));
    EXPECT_LT(distance_from_emblem(icon.rgba, 16), 8.0);
    // A different drawing (the former ring with a dot) is far from it.
    std::vector<std::uint8_t> ring(1024, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            double d = std::hypot(x + 0.5 - 8, y + 0.5 - 8);
            ring[(y * 16 + x) * 4 + 3] = (std::abs(d - 6) < 1.25 || d < 2.5) ? 255 : 0;
        }
    EXPECT_GT(distance_from_emblem(ring, 16), 30.0);
    EXPECT_EQ(load(source_dir() / "src/app/icons/16x16.png").rgba, icon.rgba)
        << "the installed 16 px icon";
}

TEST(AppConfiguration, BundleIconsAreThePagesEmblem) {
    struct Case {
        const char* file;
        int size;
    } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
    for (const auto& c : cases) {
        Picture icon = load(source_dir() / "src/app/icons" / c.file);
        EXPECT_EQ(icon.width, c.size) << c.file;
        EXPECT_EQ(icon.height, c.size) << c.file;
        EXPECT_TRUE(all_gold(icon.rgba)) << c.file;
        EXPECT_LT(distance_from_emblem(icon.rgba, c.size), 8.0) << c.file;
    }
}

TEST(AppConfiguration, PermissionManifestsAreCarriedWithTheTable) {
    auto config = build_app_config();
    ASSERT_NE(config.permissions, nullptr);
    EXPECT_EQ(config.permissions->manifests.size(), 14u);
    std::size_t entries = 0;
    for (const auto& [key, list] : config.permissions->allowed) entries += list.size();
    EXPECT_EQ(config.permissions->allowed.size(), 117u);
    EXPECT_EQ(entries, 135u);
}

TEST(AppConfiguration, UpdaterSettingsComeFromTheBuildOrTheEnvironment) {
    ::setenv("ZONVO_UPDATE_FEED_URL", "https://127.0.0.1:9/latest.json", 1);
    ::setenv("ZONVO_UPDATE_PUBKEY", "a2V5", 1);
    auto config = build_app_config();
    ::unsetenv("ZONVO_UPDATE_FEED_URL");
    ::unsetenv("ZONVO_UPDATE_PUBKEY");
    ASSERT_TRUE(config.plugins.contains("updater"));
    EXPECT_EQ(config.plugins["updater"].dump(),
              R"({"endpoints":["https://127.0.0.1:9/latest.json"],"pubkey":"a2V5"})");
    EXPECT_EQ(config.package.version, "1.0.45");
}

}  // namespace
}  // namespace zonvo

namespace zonvo {
namespace {

// This program is built with the build's own setting: a release build (the default, and what
// `make run` builds) never opens the development server.
TEST(AppConfiguration, TheBuildSettingDecidesWherePagesComeFrom) {
    auto config = build_app_config();
    EXPECT_EQ(config.development_build, ZONVO_EXPECT_DEVELOPMENT_BUILD != 0);
    EXPECT_EQ(config.dev_url, "http://127.0.0.1:5173");
    for (const auto& w : config.windows) {
        std::string address = window_start_address(w, config);
        if (config.development_build) EXPECT_TRUE(address.starts_with("http://127.0.0.1:5173/")) << address;
        else EXPECT_TRUE(address.starts_with("zonvo://localhost/")) << address;
    }
}

}  // namespace
}  // namespace zonvo
