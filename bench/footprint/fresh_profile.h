#pragma once
// A fresh profile for one run of a program: home, data, configuration, cache and state folders of
// its own, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

namespace zonvo::bench {

class FreshProfile {
  public:
    FreshProfile() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zonvo-footprint-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~FreshProfile() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FreshProfile(const FreshProfile&) = delete;
    FreshProfile& operator=(const FreshProfile&) = delete;

    std::map<std::string, std::string> environment() const {
        return {{"HOME", root_.string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_STATE_HOME", (root_ / "state").string()}};
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path log() const { return root_ / "output.log"; }

  private:
    std::filesystem::path root_;
};

}  // namespace zonvo::bench
