/*
 * Checks the settings store against real files: when changes reach the disk, how a save replaces
 * the file, what happens to damaged or leftover files, and who may read them. The fixture gives
 * each of its tests a temporary home and a runtime of two threads for the automatic saves. Tests
 * typically change a store in memory and then read the JSON on disk, because the two may differ
 * until a save has run.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/folders.h"
#include "core/runtime.h"
#include "temp_home.h"

namespace zonvo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives an empty string when the file cannot be opened, which Json::parse then rejects by
// throwing; callers that parse the result need the file to exist.
std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 5 ms and returns as soon as the condition holds, so a generous limit costs time only
// on failure.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the deadline, for a condition that came true during the last sleep.
    return cond();
}

// Members are destroyed in reverse order, so the runtime ends before the temporary home does, and
// a store local to a test is gone before both.
class SettingsStoreTest : public ::testing::Test {
protected:
    testing::TempHome home_;
    AsyncRuntime runtime_{2};
    // Looks the folder up on each call and dereferences the result unchecked, so it needs a home
    // to be set.
    fs::path file() { return *app_data_dir() / kSettingsFileName; }
};

// With a delay of 400 ms the first change alone would be saved at about 400 ms. The second comes
// at about 250 ms and moves that to about 650 ms, so at 480 ms there must still be no file.
TEST_F(SettingsStoreTest, AutoSaveWaitsForQuietAndEachChangeMovesItOn) {
    const auto delay = 400ms;
    SettingsStore store(file(), &runtime_, delay);
    auto first = std::chrono::steady_clock::now();
    store.set("hotkey", "F5");
    EXPECT_FALSE(fs::exists(file())) << "nothing is written at the moment of a change";
    std::this_thread::sleep_for(250ms);
    store.set("sound_enabled", false);
    auto second = std::chrono::steady_clock::now();
    // Sleeps until a fixed point after the first change, not for a fixed time, so that a late
    // wake-up from the earlier sleep does not add up.
    std::this_thread::sleep_for(first + delay + 80ms - std::chrono::steady_clock::now());
    // On a loaded machine the sleep may overrun the second deadline too, and then a file would be
    // correct; the check is made only while that deadline is at least 20 ms away.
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
    // Well past the 150 ms delay, so an automatic save that was still pending would have run by
    // now.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Json::parse(read_all(file()))["marker"], 1);
}

// A busy machine can hold the automatic save between its copy of the store and its write for
// longer than it takes to acknowledge two settings; whenever it writes, the file keeps the newest.
TEST_F(SettingsStoreTest, ALateAutomaticSaveNeverPutsAnOlderStateOnDisk) {
    // One thread gives the strict order of work that the end of the test relies on. It and the
    // promises are declared before the store, which refers to them and is destroyed first.
    AsyncRuntime one_thread{1};
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first = true;
    SettingsStore store(file(), &one_thread, 1ms);
    store.set_auto_save_pause([&] {
        // Only the first automatic save is held. Later ones pass straight through, which also
        // keeps set_value from being called twice, as a promise throws on that.
        if (!first.exchange(false)) return;
        reached.set_value();
        released.wait();
    });
    auto stored_sound = [&] { return Json::parse(read_all(file()))["sound_enabled"]; };

    store.set("sound_enabled", true);
    // From here on the automatic save is parked in the hook, and the explicit saves below overtake
    // it.
    ASSERT_EQ(reached.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(store.save().has_value());
    EXPECT_EQ(stored_sound(), true);
    // Makes the state on disk newer than the one the held save started from: true then, false now.
    store.set("sound_enabled", false);
    ASSERT_TRUE(store.save().has_value());
    EXPECT_EQ(stored_sound(), false);

    release.set_value();
    // The runtime's one thread takes its work in order: once this has run, so has the held save.
    std::promise<void> drained;
    boost::asio::post(one_thread.context(), [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(stored_sound(), false) << "the held save wrote its older copy over the newer file";
    EXPECT_EQ(store.get_bool("sound_enabled"), false);

    // The store goes on saving: a later change reaches the file by itself.
    store.set("hotkey", "F7");
    // Reads the key with a default, so polling an older file without the key gives an empty text
    // instead of an exception.
    ASSERT_TRUE(wait_for(
        [&] { return Json::parse(read_all(file())).value("hotkey", "") == "F7"; }, 30s));
    EXPECT_EQ(stored_sound(), false);
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileAtomicallyWithUserOnlyRights) {
    SettingsStore store(file(), &runtime_);
    store.set("hotkey", "F1");
    ASSERT_TRUE(store.save().has_value());
    struct stat before{};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(before.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat(file().parent_path().c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0700u);
    // Reads the file's data again because the check of the folder reused the same variable; the
    // inode comparison below needs the file's.
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    store.set("hotkey", "F2");
    ASSERT_TRUE(store.save().has_value());
    struct stat after{};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // A new inode: the old file was never truncated in place, so a crash mid-save cannot leave half a file.
    EXPECT_NE(before.st_ino, after.st_ino);
    int leftovers = 0;
    // Adds 1 for each entry other than the settings file, so a temporary file left behind by a
    // save would be counted.
    for (auto& e : fs::directory_iterator(file().parent_path())) leftovers += e.path() != file();
    EXPECT_EQ(leftovers, 0);
}

// The typed getters do not convert: the text "false" is not a boolean and 5 is not a string. Both
// read as no value, so a caller can apply its default.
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
    // Nesting far beyond any settings file would take the stack with it when the store is saved.
    const std::string deep =
        R"({"hotkey":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Four ways to be unusable: text cut off in the middle, a top level that is not an object, a
    // key given twice, and nesting that is too deep.
    for (const std::string& contents :
         {broken, std::string("[1,2]"), std::string(R"({"a":1,"a":2})"), deep}) {
        // Each round starts with an empty folder, so the count of set-aside files below belongs to
        // this round alone.
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        { std::ofstream(file()) << contents; }
        SettingsStore store(file(), &runtime_);
        // The message is cut to 40 characters because the deep text is over 200,000 long.
        EXPECT_FALSE(store.get("hotkey").has_value()) << contents.substr(0, 40);
        store.set("hotkey", "F9");
        ASSERT_TRUE(store.save().has_value());
        int aside = 0;
        for (auto& e : fs::directory_iterator(file().parent_path())) {
            if (e.path().filename().string().starts_with("settings.json.corrupt-")) {
                ++aside;
                // The set-aside copy must match to the byte, so that the user can still recover
                // settings from it by hand.
                EXPECT_EQ(read_all(e.path()), contents);
            }
        }
        EXPECT_EQ(aside, 1) << contents.substr(0, 40);
        EXPECT_EQ(Json::parse(read_all(file()))["hotkey"], "F9");
    }
}

TEST_F(SettingsStoreTest, TemporaryFilesOfAnInterruptedSaveAreRemovedAtTheNextStart) {
    fs::create_directories(file().parent_path());
    // A writer that died mid-save, one that still runs (this process), and files that only look
    // alike.
    pid_t dead = ::fork();
    // The child leaves at once through _exit, which skips exit handlers and the rest of the test.
    // Once the parent has waited for it, its number belongs to no process, which makes it a
    // believable name for a dead writer's file.
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const fs::path dir = file().parent_path();
    const fs::path stale = dir / ("settings.json.tmp-" + std::to_string(dead));
    const fs::path live = dir / ("settings.json.tmp-" + std::to_string(::getpid()));
    const fs::path corrupt = dir / "settings.json.corrupt-20240101T000000Z";
    // Has the prefix of a temporary file but no process number after it, so it must not be taken
    // for one.
    const fs::path other = dir / "settings.json.tmp-notes";
    for (const auto& p : {stale, live, corrupt, other}) std::ofstream(p) << "{\"hotkey\": \"F3\"}";
    { std::ofstream(file()) << R"({"hotkey":"F4"})"; }

    // Opening the store is what cleans up, so the files are checked straight afterwards without a
    // save.
    SettingsStore store(file(), &runtime_);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live)) << "a save that may still be running is left alone";
    EXPECT_TRUE(fs::exists(corrupt)) << "a set-aside file is the user's data";
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(store.get_string("hotkey"), "F4");
}

TEST_F(SettingsStoreTest, FoldersAndFilesAreTheUsersAloneWhateverTheUmask) {
    // The umask belongs to the whole process, so the old one is kept and put back at the end. With
    // 022, files and folders created with the usual default modes would be readable by others
    // (0644 and 0755), so the strict modes below must come from the store itself.
    const mode_t saved = ::umask(022);
    struct stat st {};
    {
        SettingsStore store(file(), &runtime_);
        store.set("hotkey", "F1");
        ASSERT_TRUE(store.save().has_value());
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A folder an earlier version left open to others is closed.
    ASSERT_EQ(::chmod(file().parent_path().c_str(), 0755), 0);
    // The folder exists already, so this shows that the call tightens the rights of an old folder
    // as well as creating new ones.
    ASSERT_TRUE(ensure_private_dir(file().parent_path()).has_value());
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // What is in the way of a folder is reported with the system's own words.
    std::ofstream(file().parent_path() / "blocker") << "x";
    EXPECT_EQ(ensure_private_dir(file().parent_path() / "blocker").error(), "Not a directory");
    ::umask(saved);
}

// Opening the same name twice gives the same object, not two stores with separate copies that
// could overwrite each other's changes. The second check sees the change through the other handle
// without a save.
TEST_F(SettingsStoreTest, OneSharedStorePerFile) {
    SettingsService service(&runtime_);
    auto a = service.open(kSettingsFileName);
    auto b = service.open(kSettingsFileName);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    (*a)->set("privacy_mode", true);
    EXPECT_EQ((*b)->get_bool("privacy_mode"), true);
}

// Stands outside the fixture because file() would dereference a folder that does not exist here.
// With both variables unset, open has to return an error that can be shown to the user.
TEST(SettingsServiceWithoutHome, FailsWithADisplayText) {
    testing::TempHome home;
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    SettingsService service(nullptr);
    auto store = service.open(kSettingsFileName);
    ASSERT_FALSE(store.has_value());
    // The path service's text for a folder the system cannot give.
    EXPECT_EQ(store.error(), "unknown path");
}

}  // namespace
}  // namespace zonvo
