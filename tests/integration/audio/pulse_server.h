/*
 * Runs the programs the audio tests depend on as child processes and exchanges data with them
 * through pipes, files and exit codes. PulseServer has to start first: it sets the environment by
 * which pactl finds the daemon, and it owns the folder where PipeSource puts its fifo. Speech
 * makes one WAV and converts it on demand, PipeSource::feed plays such bytes into a source, and
 * best_correlation scores a recording against a reference.
 */
#pragma once
// A real PulseAudio daemon of the test's own: private runtime and home folders, no sound card, a
// null output (whose monitor is not a microphone) and pipe sources loaded per test, fed in real
// time with speech that espeak-ng made and sox converted to the source's format.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to the children hands on what setenv
// changed before.
extern char** environ;

namespace zonvo::testing {

namespace fs = std::filesystem;

// A status of -1 means there was no normal exit: the pipe or the start failed, or a signal ended
// the program.
struct ProcessOutput {
    int status = -1;
    std::string out;
};

// Runs a program with the test's environment and collects its standard output.
inline ProcessOutput run_program(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which live until the call is over; the null
    // after them ends the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ProcessOutput result;
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    char buf[4096];
    // read reports the end only when no write end is open any more, which is why the parent has
    // closed its own copy first.
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    // Waiting comes after the output is drained, because a child that fills the pipe would block
    // in its write and never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A failure shows only in `status`; calls without it, such as the one in PipeSource::unload, carry
// on regardless.
inline std::string pactl(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    if (status) *status = r.status;
    return r.out;
}

// A file that cannot be opened reads as empty.
inline std::vector<char> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Owns the daemon process and its folder, but has no destructor to end them, so the owner must
// call stop. That holds when start throws too: the daemon may be running by then, and pid_ already
// names it.
class PulseServer {
public:
    // Starts the daemon; XDG_RUNTIME_DIR of this process then names its socket. HOME and the XDG
    // folders must already point at temporary folders (its cookie goes there).
    void start() {
        std::string pattern = (fs::temp_directory_path() / "zonvo-pulse-XXXXXX").string();
        runtime_ = ::mkdtemp(pattern.data());
        ::chmod(runtime_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        // This variable would take precedence over the socket in the runtime folder and lead
        // clients to another server.
        unsetenv("PULSE_SERVER");
        // With -n no default script is loaded, so just the modules named here are. Staying in the
        // foreground keeps the daemon a direct child that stop can signal and wait for, and the
        // negative idle time keeps it alive between clients.
        std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                      "--realtime=no", "--high-priority=no", "--use-pid-file=no",
                                      "--log-target=stderr", "-L", "module-native-protocol-unix",
                                      "-L", "module-null-sink sink_name=speakers"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The log lies in the runtime folder, so stop deletes it along with the rest.
        std::string log = (runtime_ / "pulse.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int spawned = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start pulseaudio");
        // A started process does not yet answer, so pactl is asked until it succeeds: 200 tries
        // with pauses of 50 ms, at least 10 seconds in all.
        for (int i = 0; i < 200; ++i) {
            int status = -1;
            pactl({"info"}, &status);
            if (status == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("pulseaudio did not come up; see " + log);
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // Allows 100 pauses of 20 ms, about 2 seconds, for an orderly exit before the kill
            // below.
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // If the loop has already collected the child, waitpid returns -1 here, not 0, and no
            // signal goes to a process id that may be in use again.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            // Makes a second stop skip the signals.
            pid_ = -1;
        }
        std::error_code ec;
        if (!runtime_.empty()) fs::remove_all(runtime_, ec);
    }

    const fs::path& runtime_dir() const { return runtime_; }

private:
    fs::path runtime_;
    pid_t pid_ = -1;
};

// A pipe source for the life of the object.
class PipeSource {
public:
    PipeSource(const PulseServer& server, std::string name, std::string description, std::uint32_t rate,
               std::uint16_t channels)
        : name_(std::move(name)), description_(std::move(description)), rate_(rate), channels_(channels) {
        fifo_ = server.runtime_dir() / (name_ + ".fifo");
        int status = -1;
        // The single quotes keep the property list together as one module argument, and the double
        // quotes keep a description with spaces, such as "Desk Mic", in one piece. The description
        // must therefore hold neither kind of quote.
        std::string out = pactl({"load-module", "module-pipe-source", "source_name=" + name_,
                                 "file=" + fifo_.string(), "format=s16le", "rate=" + std::to_string(rate),
                                 "channels=" + std::to_string(channels),
                                 "source_properties='device.description=\"" + description_ + "\"'"},
                                &status);
        if (status != 0) throw std::runtime_error("cannot load pipe source " + name_);
        // On success pactl prints the index of the new module, which unload needs later.
        module_ = std::stoi(out);
        // The list of recording streams names a source by its index, not its name, so the index is
        // looked up here for wait_for_reader.
        for (const auto& line : lines(pactl({"list", "short", "sources"}))) {
            std::istringstream fields(line);
            std::string index, source_name;
            fields >> index >> source_name;
            if (source_name == name_) index_ = index;
        }
    }
    ~PipeSource() { unload(); }
    // A copy would unload the same module a second time.
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;

    // Can be called early to imitate an unplugged device; the index is then reset, so the
    // destructor does nothing more.
    void unload() {
        if (module_ >= 0) pactl({"unload-module", std::to_string(module_)});
        module_ = -1;
    }

    // True once a recording stream is attached to this source.
    bool wait_for_reader(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : lines(pactl({"list", "short", "source-outputs"}))) {
                std::istringstream fields(line);
                std::string output, source;
                // The second column is the index of the recorded source, compared as text with
                // index_.
                fields >> output >> source;
                if (source == index_) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Writes signed 16-bit interleaved audio in 10 ms blocks at the pace of real time, as a
    // microphone would deliver it. A source that nobody records stops reading its pipe, so a
    // feeder that outlives the recording is told to end through `stop`.
    void feed(const std::vector<char>& pcm, const std::atomic<bool>* stop = nullptr) const {
        // Opening a fifo for writing waits until some process has it open for reading.
        int fd = ::open(fifo_.c_str(), O_WRONLY);
        if (fd < 0) throw std::runtime_error("cannot open " + fifo_.string());
        // Frames in 10 ms times channels times 2 bytes: 48000 Hz stereo gives 480 * 2 * 2 = 1920.
        const std::size_t block = static_cast<std::size_t>(rate_ / 100) * channels_ * 2;
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < pcm.size() && !(stop && stop->load()); at += block) {
            std::this_thread::sleep_until(next);
            std::size_t n = std::min(block, pcm.size() - at);
            // A write may take only part of the block, so the rest is offered again.
            for (std::size_t done = 0; done < n;) {
                ssize_t w = ::write(fd, pcm.data() + at + done, n - done);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
            // Stepping from the planned time instead of the current one keeps small delays from
            // adding up.
            next += std::chrono::milliseconds(10);
        }
        ::close(fd);
    }

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    std::uint32_t rate() const { return rate_; }
    std::uint16_t channels() const { return channels_; }

private:
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::string name_, description_;
    std::uint32_t rate_;
    std::uint16_t channels_;
    fs::path fifo_;
    // The module to unload, or -1 when none is loaded.
    int module_ = -1;
    std::string index_;
};

// Speech made once per test program, converted by sox to any format a source or check needs.
class Speech {
public:
    explicit Speech(fs::path dir) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        // Runs in the constructor, so convert can count on the WAV being there.
        auto r = run_program({"espeak-ng", "-w", (dir_ / "speech.wav").string(),
                              "The meeting moves to Thursday afternoon."});
        if (r.status != 0) throw std::runtime_error("espeak-ng failed");
    }

    // Signed 16-bit interleaved, as a pipe source of this format reads it.
    std::vector<char> pcm16(std::uint32_t rate, std::uint16_t channels) const {
        // Rate and channels are part of the file name, so different formats do not overwrite each
        // other.
        auto out = dir_ / ("speech_" + std::to_string(rate) + "_" + std::to_string(channels) + ".raw");
        convert({"-t", "raw", "-r", std::to_string(rate), "-c", std::to_string(channels), "-e", "signed",
                 "-b", "16"},
                out);
        return read_bytes(out);
    }

    // The reference to compare a recording with: 16 kHz mono float, as sox resamples it.
    std::vector<float> reference16k() const {
        auto out = dir_ / "reference.raw";
        convert({"-t", "raw", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32"}, out);
        auto bytes = read_bytes(out);
        // The bytes are copied into real floats, which avoids reading a char buffer through a
        // float pointer; the division drops an incomplete last sample.
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

private:
    // sox applies format options to the file that follows them, so they have to stand between the
    // input and the output.
    void convert(std::vector<std::string> format, const fs::path& out) const {
        std::vector<std::string> argv{"sox", (dir_ / "speech.wav").string()};
        argv.insert(argv.end(), format.begin(), format.end());
        argv.push_back(out.string());
        if (run_program(argv).status != 0) throw std::runtime_error("sox failed");
    }

    fs::path dir_;
};

// The best normalised cross-correlation of the two signals over small shifts of `b`.
inline double best_correlation(const std::vector<float>& a, const std::vector<float>& b, int max_shift = 400) {
    // Starting from 0 means that silence, or signals that only match inverted, score 0.
    double best = 0.0;
    // The default of 400 covers 25 ms either way at 16 kHz.
    for (int shift = -max_shift; shift <= max_shift; ++shift) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Signed, so that a shift before the start of `b` turns negative and is skipped
            // instead of wrapping round.
            long j = static_cast<long>(i) + shift;
            if (j < 0 || j >= static_cast<long>(b.size())) continue;
            ab += static_cast<double>(a[i]) * b[static_cast<std::size_t>(j)];
            // Energy is summed only where the signals overlap, so a longer signal's overhang does
            // not lower the score.
            aa += static_cast<double>(a[i]) * a[i];
            bb += static_cast<double>(b[static_cast<std::size_t>(j)]) * b[static_cast<std::size_t>(j)];
        }
        // Dividing by both energies cancels the volume: with `b` twice `a`, ab = 2, aa = 1 and bb
        // = 4 give 2 / 2 = 1.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

}  // namespace zonvo::testing
