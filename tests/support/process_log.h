#pragma once
// The process's one log, for tests that read what was logged.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/logging.h"

namespace zonvo::testing {

namespace fs = std::filesystem;

// Logging is installed once per process, into a folder of its own that outlives every test home.
class LogFile {
  public:
    static LogFile& instance() {
        static LogFile log;
        return log;
    }
    // Lines written since `mark()`.
    std::string since_mark() {
        flush_logging();
        std::string all = read_all();
        return all.size() > mark_ ? all.substr(mark_) : std::string();
    }
    void mark() {
        flush_logging();
        mark_ = read_all().size();
    }
    // Everything the process has logged.
    std::string text() {
        flush_logging();
        return read_all();
    }
    std::size_t count(const std::string& text) {
        std::string lines = since_mark();
        std::size_t n = 0;
        for (auto pos = lines.find(text); pos != std::string::npos; pos = lines.find(text, pos + 1))
            ++n;
        return n;
    }

  private:
    LogFile() {
        std::string pattern = (fs::temp_directory_path() / "zonvo-log-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        const char* saved = std::getenv("XDG_STATE_HOME");
        std::string previous = saved ? saved : "";
        setenv("XDG_STATE_HOME", dir_.c_str(), 1);
        init_logging();
        if (saved)
            setenv("XDG_STATE_HOME", previous.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }
    std::string read_all() {
        std::string out;
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(dir_, ec)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path());
            std::stringstream s;
            s << in.rdbuf();
            out += s.str();
        }
        return out;
    }
    fs::path dir_;
    std::size_t mark_ = 0;
};

}  // namespace zonvo::testing
