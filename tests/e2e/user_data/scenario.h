#pragma once
// A run of drive_user_data.mjs: chromium working the settings pages through the app's loopback
// door, reporting one JSON object a line (see the script), watched by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/json.h"
#include "loopback_client.h"

namespace zonvo::testing {

inline std::filesystem::path source_folder() {
    return std::filesystem::path(std::getenv("ZONVO_SOURCE_DIR"));
}

// Pictures and logs of a test stay in the build folder for a look after the run.
inline std::filesystem::path user_data_artifacts(const std::string& part = {}) {
    auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::path(std::getenv("ZONVO_BINARY_DIR")) /
                                "test-artifacts" / "user-data-e2e" /
                                (std::string(test->test_suite_name()) + "." + test->name());
    if (!part.empty()) dir /= part;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

class Scenario {
  public:
    // Starts the scenario against the app whose door file is `token_file`.
    Scenario(const std::string& name, const std::filesystem::path& token_file,
             const std::filesystem::path& folder, const std::string& file = {})
        : out_(folder / "scenario.jsonl"), err_(folder / "scenario.log") {
        using namespace std::chrono_literals;
        std::filesystem::create_directories(folder);
        auto main = wait_for_door(token_file, "main", 10s);
        auto minibar = wait_for_door(token_file, "minibar", 10s);
        if (!main || !minibar) throw std::runtime_error("no loopback door");
        std::vector<std::string> argv{
            "node",         (source_folder() / "tests/e2e/user_data/drive_user_data.mjs").string(),
            name,           main->url,
            main->token,    minibar->token,
            folder.string()};
        if (!file.empty()) argv.push_back(file);
        node_ =
            std::make_unique<ChildProcess>(argv, out_, std::map<std::string, std::string>{}, err_);
    }

    std::vector<Json> records(const std::string& kind = {}) const {
        std::ifstream in(out_);
        std::vector<Json> out;
        for (std::string line; std::getline(in, line);) {
            auto record = parse_json_strict(line);
            if (record && (kind.empty() || (*record)["kind"] == kind)) out.push_back(*record);
        }
        return out;
    }

    std::optional<Json> wait_for(const std::string& kind, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            auto found = records(kind);
            if (!found.empty()) return found.front();
            if (!node_->running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        auto found = records(kind);
        return found.empty() ? std::nullopt : std::optional<Json>(found.front());
    }

    // The exit status once the script ended (it is stopped at the time limit).
    int finish(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (node_->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return node_->stop();
    }

    // What the script said and printed, for a failure's message.
    std::string log() const { return read(out_) + "\n" + read(err_); }

  private:
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    std::unique_ptr<ChildProcess> node_;
};

}  // namespace zonvo::testing
