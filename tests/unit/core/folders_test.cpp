// The XDG folders as the app finds them; install.sh names the same ones when it uninstalls.
#include "core/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zonvo {
namespace {

class Environment {
  public:
    Environment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The windows' cache goes where install.sh --uninstall says it is: a relative or empty
// XDG_CACHE_HOME counts as unset, as for every other folder of the app.
TEST(Folders, ARelativeOrEmptyCacheHomeCountsAsUnset) {
    struct Case {
        std::optional<std::string> cache_home;
        std::string cache;
    };
    const Case cases[] = {
        {"/var/tmp/cache", "/var/tmp/cache"},
        {"relative/cache", "/home/u/.cache"},
        {"", "/home/u/.cache"},
        {std::nullopt, "/home/u/.cache"},
    };
    Environment home("HOME", "/home/u");
    for (const auto& c : cases) {
        Environment cache("XDG_CACHE_HOME", c.cache_home);
        SCOPED_TRACE(c.cache_home.value_or("(unset)"));
        EXPECT_EQ(user_cache_dir()->string(), c.cache);
    }
}

}  // namespace
}  // namespace zonvo
