#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/folders.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "temp_home.h"

namespace zonvo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

class SettingsStoreTest : public ::testing::Test {
protected:
    testing::TempHome home_;
    AsyncRuntime runtime_{2};
    fs::path file() { return *app_data_dir() / kSettingsFileName; }
};

TEST_F(SettingsStoreTest, AutoSaveWaitsForQuietAndEachChangeMovesItOn) {
    const auto delay = 400ms;
    SettingsStore store(file(), &runtime_, delay);
    auto first = std::chrono::steady_clock::now();
    store.set("hotkey", "F5");
    EXPECT_FALSE(fs::exists(file())) << "nothing is written at the moment of a change";
    std::this_thread::sleep_for(250ms);
    store.set("sound_enabled", false);
    auto second = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(first + delay + 80ms - std::chrono::steady_clock::now());
    if (std::chrono::steady_clock::now() - second < delay - 20ms) {
        EXPECT_FALSE(fs::exists(file())) << "the second change moved the automatic save on";
    }
    ASSERT_TRUE(wait_for([&] { return fs::exists(file()); }, 3s));
    auto saved = Json::parse(read_all(file()));
    EXPECT_EQ(saved["hotkey"], "F5");
    EXPECT_EQ(saved["sound_enabled"], false);
}

TEST_F(SettingsStoreTest, ExplicitSaveWritesAtOnceAndDropsThePendingAutoSave) {
    SettingsStore store(file(), &runtime_, 150ms);
    store.set("onboarding_complete", true);
    ASSERT_TRUE(store.save().has_value());
    EXPECT_EQ(Json::parse(read_all(file()))["onboarding_complete"], true);
    // Anything the pending automatic save would write now would overwrite this marker.
    { std::ofstream(file()) << R"({"marker":1})"; }
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Json::parse(read_all(file()))["marker"], 1);
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileAtomicallyWithUserOnlyRights) {
    SettingsStore store(file(), &runtime_);
    store.set("hotkey", "F1");
    ASSERT_TRUE(store.save().has_value());
    struct stat before{};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat(file().parent_path().c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    store.set("hotkey", "F2");
    ASSERT_TRUE(store.save().has_value());
    struct stat after{};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // A new inode: the old file was never truncated in place, so a crash mid-save cannot leave half a file.
    EXPECT_NE(before.st_ino, after.st_ino);
    int leftovers = 0;
    for (auto& e : fs::directory_iterator(file().parent_path())) leftovers += e.path() != file();
    EXPECT_EQ(leftovers, 0);
}

TEST_F(SettingsStoreTest, ValuesOfTheWrongTypeReadAsMissing) {
    fs::create_directories(file().parent_path());
    { std::ofstream(file()) << R"({"llm_processing":"false","hotkey":5,"sound_enabled":false,"local_model_mode":"Quality"})"; }
    SettingsStore store(file(), &runtime_);
    EXPECT_FALSE(store.get_bool("llm_processing").has_value());
    EXPECT_FALSE(store.get_string("hotkey").has_value());
    EXPECT_TRUE(store.get("hotkey").has_value()) << "the raw value is still there for whoever wants it";
    EXPECT_EQ(store.get_bool("sound_enabled"), false);
    EXPECT_EQ(store.get_string("local_model_mode"), "Quality");
    EXPECT_FALSE(store.get("never_written").has_value());
    store.remove("sound_enabled");
    EXPECT_FALSE(store.get("sound_enabled").has_value());
}

TEST_F(SettingsStoreTest, AnUnreadableFileIsSetAsideNotOverwritten) {
    const std::string broken = R"({"hotkey": "Alt+Space", "llm_processing": tru)";
    for (const std::string& contents : {broken, std::string("[1,2]"), std::string(R"({"a":1,"a":2})")}) {
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        { std::ofstream(file()) << contents; }
        SettingsStore store(file(), &runtime_);
        EXPECT_FALSE(store.get("hotkey").has_value()) << contents;
        store.set("hotkey", "F9");
        ASSERT_TRUE(store.save().has_value());
        int aside = 0;
        for (auto& e : fs::directory_iterator(file().parent_path())) {
            if (e.path().filename().string().starts_with("settings.json.corrupt-")) {
                ++aside;
                EXPECT_EQ(read_all(e.path()), contents);
            }
        }
        EXPECT_EQ(aside, 1) << contents;
        EXPECT_EQ(Json::parse(read_all(file()))["hotkey"], "F9");
    }
}

TEST_F(SettingsStoreTest, OneSharedStorePerFile) {
    SettingsService service(&runtime_);
    auto a = service.open(kSettingsFileName);
    auto b = service.open(kSettingsFileName);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    (*a)->set("privacy_mode", true);
    EXPECT_EQ((*b)->get_bool("privacy_mode"), true);
}

TEST(SettingsServiceWithoutHome, FailsWithADisplayText) {
    testing::TempHome home;
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    SettingsService service(nullptr);
    auto store = service.open(kSettingsFileName);
    ASSERT_FALSE(store.has_value());
    EXPECT_NE(store.error().find("HOME"), std::string::npos);
}

}  // namespace
}  // namespace zonvo
