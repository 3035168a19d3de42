// One dictation from hotkey to pasted text, with the minibar page in headless chromium against the
// app's loopback door: the app is the real one (recorder, pipeline, encrypted history, paste into
// X11) with a test-only command in place of the keyboard, which chromium does not have.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "dictation_checks.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path e2e_app() { return fs::path(std::getenv("ZONVO_E2E_APP")); }

// The minibar page in chromium, reporting what it shows (see drive_minibar.mjs).
class BrowserPage {
public:
    // The driver's standard output becomes the record file, one JSON value per line; its error
    // output goes to browser.log so that messages do not mix with the records.
    BrowserPage(const std::string& url, const fs::path& dir) : out_(dir / "browser.jsonl") {
        driver_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"node", (source_dir() / "tests/e2e/minibar/drive_minibar.mjs").string(), url,
                                     dir.string()},
            out_, std::map<std::string, std::string>{}, dir / "browser.log");
    }

    std::string log() {
        std::ifstream in(out_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ~BrowserPage() { driver_->stop(); }

    // Rereads the file from the start on each call, so the result is everything reported so far. A
    // line that does not parse, such as one still being written, is skipped and can appear in a
    // later call. An empty kind takes every record.
    std::vector<Json> records(const std::string& kind = {}) {
        std::ifstream in(out_);
        std::vector<Json> out;
        for (std::string line; std::getline(in, line);) {
            auto record = parse_json_strict(line);
            if (record && (kind.empty() || (*record)["kind"] == kind)) out.push_back(*record);
        }
        return out;
    }

    // Looks through all records since the page started, so an event that came before the call
    // counts too. It polls every 20 ms until one is accepted or the time is up.
    bool wait_for(const std::function<bool(const Json&)>& accept, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& r : records())
                if (accept(r)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The display states in the order shown, each once per stretch.
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& r : records("state")) {
            std::string s = r["state"].get<std::string>();
            // Only neighbouring repeats are merged: idle, idle, recording, idle becomes idle,
            // recording, idle, so a return to an earlier state still shows.
            if (out.empty() || out.back() != s) out.push_back(s);
        }
        return out;
    }

    std::vector<double> tones() {
        std::vector<double> out;
        for (const auto& r : records("tone")) out.push_back(r["frequency"].get<double>());
        return out;
    }

private:
    fs::path out_;
    std::unique_ptr<ChildProcess> driver_;
};

class BrowserDictation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(run_quietly({(source_dir() / "tests/e2e/install-deps.sh").string()}), 0) << "e2e packages missing";
    }

    void TearDown() override {
        if (!HasFailure()) return;
        // The page is null when the test failed before the browser was started.
        ADD_FAILURE() << "app log:\n" << rig_.app_log() << "\npage:\n" << (page_ ? page_->log() : "");
    }

    // The order matters: the settings are in place before the app starts, the page's address comes
    // from the app's door, and the hotkey must be registered before a test can send its events.
    void open(const Json& settings) {
        rig_.seed_settings(settings);
        rig_.start_app({e2e_app().string()}, {"recording-state-changed", "history-updated", "navigate-to-section"});
        auto door = wait_for_door(rig_.token_file(), "minibar", 10s);
        ASSERT_TRUE(door) << door.error();
        page_ = std::make_unique<BrowserPage>(page_url(*door, "/minibar"), artifacts());
        ASSERT_TRUE(page_->wait_for([](const Json& r) { return r["kind"] == "loaded"; }, 30s));
        ASSERT_TRUE(rig_.wait_for_shortcut(kHotkey, 20s)) << "the page did not register its hotkey";
    }

    // Sends one edge of the key, "Pressed" or "Released"; a full keystroke takes two calls.
    void hotkey(const std::string& state) {
        auto r = rig_.client().invoke("test_shortcut_event", Json{{"shortcut", kHotkey}, {"state", state}});
        ASSERT_TRUE(r) << r.error();
    }

    // Call it after the hotkey event that starts recording: the speech is fed only once something
    // reads the microphone, and without a reader the wait fails after 10 seconds.
    void speak() {
        ASSERT_TRUE(rig_.microphone().wait_for_reader(10s)) << "nothing records the microphone";
        rig_.microphone().feed(rig_.speech());
    }

    // The page showed each state in turn and sounded both tones; nothing went wrong on the way.
    void expect_page_followed() {
        // The page may still be on its way back to idle when the text has arrived, so the list is
        // polled for up to 10 seconds. The whole list is compared: an extra or missing state fails
        // as well.
        const std::vector<std::string> expected{"idle", "recording", "processing", "idle"};
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (page_->states() != expected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(page_->states(), expected);
        EXPECT_EQ(page_->tones(), (std::vector<double>{880, 440}));
        EXPECT_TRUE(page_->records("toast").empty());
    }

    DictationRig rig_;
    // Declared after the rig so that it is destroyed first: the browser stops while the rig still
    // exists.
    std::unique_ptr<BrowserPage> page_;
};

TEST_F(BrowserDictation, PushToTalk) {
    open(dictation_settings("PushToTalk"));
    hotkey("Pressed");
    // The key is still held here, so the speech falls between press and release.
    speak();
    hotkey("Released");
    expect_delivered(rig_);
    expect_page_followed();
}

TEST_F(BrowserDictation, Toggle) {
    open(dictation_settings("Toggle"));
    hotkey("Pressed");
    // This release must not end the recording: the speech comes after it, and the second press is
    // what ends the dictation.
    hotkey("Released");
    speak();
    hotkey("Pressed");
    hotkey("Released");
    expect_delivered(rig_);
    expect_page_followed();
}

}  // namespace
}  // namespace zonvo::testing
