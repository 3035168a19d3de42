#pragma once
// Points HOME and the XDG folders at a fresh temporary folder for the life of the object, so no
// test touches the real home.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zonvo::testing {

class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zonvo-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace zonvo::testing
