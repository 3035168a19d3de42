// The preferences page in the real app's WebKitGTK window under Xvfb: "Export" opens a save dialog
// that proposes zonvo-backup-<UTC date>.json and the web view writes the export document where the
// user accepts; "Import" opens the web view's file chooser and restores what the chosen file holds.
// Buttons and dialogs are worked with xdotool as a user would; the buttons are found where chromium
// lays out the same page at the window's size.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "desktop_ui.h"
#include "loopback_client.h"
#include "scenario.h"
#include "screen.h"
#include "temp_home.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get()))
        out.append(buf.data(), n);
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string utc_date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The first top-level window whose title is exactly `title`, waiting for it to be shown.
std::string wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream ids(
            run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
        std::string id;
        if (ids >> id) return id;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

class DesktopUserData : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(run_quietly({(source_folder() / "tests/e2e/install-deps.sh").string()}), 0)
            << "e2e packages missing";
        shots_ = user_data_artifacts();
        downloads_ = home_.root() / "Downloads";
        fs::create_directories(downloads_);
        // Where the user's downloads go, as xdg-user-dirs writes it.
        fs::create_directories(home_.root() / "config");
        std::ofstream(home_.root() / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        fs::path data = home_.root() / "data" / "com.zonvo.desktop";
        fs::create_directories(data);
        std::ofstream(data / "settings.json") << R"({"onboarding_complete":true})";

        fs::remove(token_file());
        app_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::getenv("ZONVO_APP"), "--loopback-door"},
            home_.root() / "app-output.log");
        auto door = wait_for_door(token_file(), "minibar", 30s);
        ASSERT_TRUE(door) << door.error() << app_log();
        client_ = std::make_unique<LoopbackClient>(*door);
    }

    void TearDown() override {
        if (HasFailure()) {
            shot("failure");
            ADD_FAILURE() << "app log:\n" << app_log();
        }
        client_.reset();
        if (app_) app_->stop();
    }

    fs::path token_file() const {
        return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "com.zonvo.desktop.loopback.json";
    }

    std::string app_log() const {
        std::string text = read_text(home_.root() / "app-output.log");
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(home_.root() / "state", ec))
            if (entry.path().filename().string().starts_with("zonvo.log"))
                text += "\n" + read_text(entry.path());
        return text;
    }

    void shot(const std::string& name) {
        run("import -window root '" +
            (shots_ / (std::to_string(++shots_taken_) + "-" + name + ".png")).string() +
            "' 2>/dev/null");
    }

    Json invoke(const std::string& cmd, const Json& args = Json::object()) {
        auto r = client_->invoke(cmd, args);
        EXPECT_TRUE(r) << cmd << ": " << r.error();
        return r ? *r : Json();
    }

    void show_section(const std::string& section) {
        invoke("plugin:event|emit",
               Json{{"event", "navigate-to-section"}, {"payload", {{"section", section}}}});
    }

    // Clicks the middle of a box of the page (CSS pixels from the window's top left corner).
    void click(const Json& box) {
        click_at(main_, static_cast<int>(box["x"].get<double>() + box["width"].get<double>() / 2),
                 static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2));
    }

    // Where the buttons are on the preferences page at the window's size, by their text.
    Json measure_buttons() {
        Scenario layout("measure", token_file(), shots_ / "layout");
        EXPECT_EQ(layout.finish(90s), 0) << layout.log();
        auto boxes = layout.records("boxes");
        EXPECT_EQ(boxes.size(), 1u) << layout.log();
        return boxes.empty() ? Json::object() : boxes[0]["boxes"];
    }

    // "Import", then the file typed into the chooser's location field.
    void import_through_the_chooser(const Json& box, const fs::path& file) {
        click(box);
        std::string chooser = wait_for_window("Select File", 20s);
        ASSERT_FALSE(chooser.empty()) << "no file chooser";
        // Ctrl+L opens the chooser's location field; what is typed before it opens is lost.
        focus_window(chooser);
        press_keys({"ctrl+l"});
        std::this_thread::sleep_for(700ms);
        type_text(file.string());
        std::this_thread::sleep_for(500ms);
        shot("file-chooser");
        press_keys({"Return"});
    }

    bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!check()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // Waits until the middle of a box of the page shows the accent blue of a primary button.
    bool painted_blue_at(const Json& box, std::chrono::milliseconds timeout) {
        int x = static_cast<int>(box["x"].get<double>() + box["width"].get<double>() / 2);
        int y = static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto picture = picture_of(main_, home_.root() / "paint-check.png");
            if (picture && x < picture->width && y < picture->height) {
                Pixel p = picture->at(x, y);
                if (p.b > p.r + 60 && p.b > p.g + 30) return true;
            }
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }

    TempHome home_;
    fs::path shots_;
    fs::path downloads_;
    int shots_taken_ = 0;
    std::unique_ptr<ChildProcess> app_;
    std::unique_ptr<LoopbackClient> client_;
    std::string main_;
};

TEST_F(DesktopUserData,
       ExportSavesTheBackupThroughASaveDialogAndImportRestoresItThroughTheFileChooser) {
    invoke("add_dictionary_entry", Json{{"entry",
                                         {{"id", nullptr},
                                          {"word", "Anthropic"},
                                          {"pronunciation", "an-throw-pick"},
                                          {"category", "Companies"},
                                          {"created_at", nullptr}}}});
    invoke("add_dictionary_entry", Json{{"entry",
                                         {{"id", nullptr},
                                          {"word", "Kubernetes"},
                                          {"pronunciation", nullptr},
                                          {"category", "Technical"},
                                          {"created_at", nullptr}}}});
    invoke("add_snippet", Json{{"snippet",
                                {{"id", nullptr},
                                 {"trigger", "my email"},
                                 {"output", "jane@example.com"},
                                 {"description", nullptr},
                                 {"created_at", nullptr}}}});

    const Json boxes = measure_buttons();
    ASSERT_FALSE(HasFailure());
    const Json export_box = boxes["Export"], import_box = boxes["Import"];

    invoke("show_main_window");
    show_section("backup");
    main_ = window_with_role("main");
    ASSERT_FALSE(main_.empty());
    // The window is mapped before WebKit paints the page; a click then would hit nothing.
    ASSERT_TRUE(painted_blue_at(export_box, 30s)) << "the Export button was never drawn";
    shot("preferences");

    // Export: the save dialog proposes the backup's name in the downloads folder; Enter accepts it.
    click(export_box);
    std::string save = wait_for_window("Save File", 20s);
    ASSERT_FALSE(save.empty()) << "no save dialog";
    std::this_thread::sleep_for(1s);
    shot("save-dialog");
    focus_window(save);
    press_keys({"Return"});
    fs::path saved = downloads_ / ("zonvo-backup-" + utc_date() + ".json");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(saved) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(saved)) << "nothing saved at " << saved;
    std::this_thread::sleep_for(1s);
    shot("exported");

    auto document = parse_json_strict(read_text(saved));
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ((*document)["version"], "1.0");
    EXPECT_TRUE((*document)["exported_at"].is_string());
    EXPECT_EQ((*document)["settings"]["hotkey"], "CommandOrControl+`");
    ASSERT_EQ((*document)["dictionary"].size(), 2u);
    EXPECT_EQ((*document)["dictionary"][0]["word"], "Anthropic");
    ASSERT_EQ((*document)["snippets"].size(), 1u);
    EXPECT_EQ((*document)["snippets"][0]["output"], "jane@example.com");

    // Import into a profile that has lost its dictionary: the page is shown afresh, so it is laid
    // out as it was measured.
    for (const auto& entry : invoke("get_dictionary_entries"))
        invoke("delete_dictionary_entry", Json{{"id", entry["id"]}});
    show_section("history");
    show_section("backup");
    std::this_thread::sleep_for(1s);
    import_through_the_chooser(import_box, saved);

    std::vector<std::string> words;
    deadline = std::chrono::steady_clock::now() + 20s;
    while (words.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        words.clear();
        for (const auto& entry : invoke("get_dictionary_entries"))
            words.push_back(entry["word"].get<std::string>());
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"Anthropic", "Kubernetes"}));
    std::this_thread::sleep_for(1s);
    shot("imported");

    // Nothing went wrong on the way. GTK's chooser logs one assertion of its own whenever its
    // location field is opened from the keyboard, as here; that one line is not the app's.
    std::istringstream log(app_log());
    for (std::string line; std::getline(log, line);) {
        if (line.find("WIDGET_REALIZED_FOR_EVENT") != std::string::npos) continue;
        for (const char* bad : {"CRITICAL", " WARN ", " ERROR "})
            EXPECT_EQ(line.find(bad), std::string::npos) << line;
    }
}

// The red of the main window's notice (#e05545): its border and its soft ground's edge.
bool is_notice_red(Pixel p) {
    return p.r > 170 && p.g < 110 && p.b < 110;
}

// A backup whose hotkey another program holds: the import stores it, the minibar cannot take it
// and keeps the hotkey it had, and the main window says so above the page.
TEST_F(DesktopUserData, AnImportedHotkeyThatCannotBeGrabbedIsReportedAndTheOldOneKept) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F9), ControlMask, DefaultRootWindow(other), True,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    std::unique_ptr<Display, int (*)(Display*)> closing(other, &XCloseDisplay);

    fs::path backup = downloads_ / "backup-with-a-taken-hotkey.json";
    std::ofstream(backup) << R"({"version":"1.0","exported_at":"2026-01-01T00:00:00Z",)"
                          << R"("settings":{"hotkey":"Control+F9","llm_processing":true,)"
                          << R"("command_mode":true,"recording_mode":"PushToTalk",)"
                          << R"("smart_formatting":true},"dictionary":[],"snippets":[]})";
    ASSERT_TRUE(eventually(
        [&] {
            return invoke("plugin:global-shortcut|is_registered",
                          Json{{"shortcut", "CommandOrControl+`"}}) == true;
        },
        30s));

    const Json boxes = measure_buttons();
    ASSERT_FALSE(HasFailure());
    invoke("show_main_window");
    show_section("backup");
    main_ = window_with_role("main");
    ASSERT_FALSE(main_.empty());
    ASSERT_TRUE(painted_blue_at(boxes["Export"], 30s)) << "the page was never drawn";
    auto red_at_top = [&](const std::string& name) {
        auto picture = picture_of(main_, shots_ / (name + ".png"));
        return picture &&
               !bounding_box(*picture, Box{200, 0, picture->width - 1, 260}, is_notice_red).empty();
    };
    EXPECT_FALSE(red_at_top("before-import"));

    import_through_the_chooser(boxes["Import"], backup);
    ASSERT_TRUE(eventually([&] { return invoke("get_hotkey") == "Control+F9"; }, 20s))
        << "the backup's hotkey was not stored";
    ASSERT_TRUE(eventually([&] { return invoke("get_hotkey_status")["error"].is_string(); }, 20s))
        << invoke("get_hotkey_status");
    Json status = invoke("get_hotkey_status");
    EXPECT_EQ(status["active"], "CommandOrControl+`");
    EXPECT_NE(status["error"].get<std::string>().find("already registered"), std::string::npos)
        << status;
    EXPECT_EQ(
        invoke("plugin:global-shortcut|is_registered", Json{{"shortcut", "CommandOrControl+`"}}),
        true);
    EXPECT_TRUE(eventually([&] { return red_at_top("after-import"); }, 10s))
        << "the main window does not tell of the hotkey";
    shot("imported");
}

}  // namespace
}  // namespace zonvo::testing
