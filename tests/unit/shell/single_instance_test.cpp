/*
 * Checks that one instance at a time is the primary and that later launches hand it their
 * arguments and working folder, then end. A lock file in the runtime folder decides who is
 * primary, and a socket next to it carries the hand-over. RuntimeDir points XDG_RUNTIME_DIR at a
 * temporary folder and so has to exist before acquire is called. Some tests make the lock or the
 * socket by hand to play an instance that is stuck or has crashed.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "temp_home.h"

namespace zonvo {
namespace {
namespace fs = std::filesystem;

// A private runtime folder for one test. The order of the members matters: dir is built from home,
// and the variable is unset before home is destroyed.
struct RuntimeDir {
    testing::TempHome home;
    fs::path dir = home.root() / "runtime";
    RuntimeDir() {
        fs::create_directories(dir);
        // Replaces the mode outright, so the folder is the owner's alone whatever the umask is.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeDir() { unsetenv("XDG_RUNTIME_DIR"); }
};

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndEnds) {
    RuntimeDir rt;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> launches;
    std::vector<std::string> dirs;
    SingleInstance first;
    // The callback can come on another thread while the test waits, so both lists are touched only
    // under m.
    auto role = first.acquire("com.zonvo.test", {"--minimized"}, [&](std::vector<std::string> args, std::string cwd) {
        std::lock_guard g(m);
        launches.push_back(std::move(args));
        dirs.push_back(std::move(cwd));
        cv.notify_all();
    });
    ASSERT_TRUE(role.has_value()) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);

    struct stat st{};
    ASSERT_EQ(stat((rt.dir / "com.zonvo.test.sock").c_str(), &st), 0);
    // The mask keeps the group and other bits. A mode of 0600 gives 0, while 0660 would give 060
    // and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is the user's alone";

    // Two launches, to show that the primary goes on listening after the first hand-over.
    for (int i = 0; i < 2; ++i) {
        SingleInstance second;
        // The argument with a space must arrive as one string. A launch that ends as secondary has
        // no use for a callback, so it passes none.
        auto r = second.acquire("com.zonvo.test", {"a b", "--flag"}, nullptr);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, InstanceRole::Secondary);
    }
    std::unique_lock l(m);
    // The result is not looked at, because the size check that follows reports a timeout. The lock
    // stays held while the lists are read.
    cv.wait_for(l, std::chrono::seconds(5), [&] { return launches.size() == 2; });
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0], (std::vector<std::string>{"a b", "--flag"}));
    EXPECT_EQ(dirs[0], fs::current_path().string());
}

// A stopped or stuck instance holds the lock and its socket's queue fills up, since nobody takes
// the connections. A later launch gives up after a few seconds and says why; it never takes over.
TEST(SingleInstance, ALaunchAgainstAnInstanceThatDoesNotAnswerEndsAndSaysSo) {
    RuntimeDir rt;
    const fs::path lock = rt.dir / "com.zonvo.test.lock";
    // An flock belongs to the open file, not to the process, so this descriptor blocks the later
    // acquire even within one process.
    int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    int frozen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (rt.dir / "com.zonvo.test.sock").string();
    // Copies at most one byte less than the field holds. The zeroed struct then supplies the
    // terminating null.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(frozen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A short queue that nobody empties fills up quickly.
    ASSERT_EQ(listen(frozen, 1), 0);

    const auto started = std::chrono::steady_clock::now();
    // Runs on its own thread, so that the test can stop waiting for it.
    auto launch = std::async(std::launch::async, [] {
        SingleInstance second;
        return second.acquire("com.zonvo.test", {}, nullptr);
    });
    const bool ended = launch.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Closing the socket frees a launch that would otherwise wait in connect() for good.
    close(frozen);
    auto role = launch.get();
    EXPECT_TRUE(ended) << "the launch waited for the instance that does not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_FALSE(role.has_value());
    EXPECT_TRUE(role.error().starts_with("Zonvo is already running but is not answering"))
        << role.error();
    // Closing gives up the lock. It is kept until the launch has ended, so that the launch could
    // not have become primary.
    close(held);
}

TEST(SingleInstance, AStaleSocketFromAnEndedInstanceIsReplaced) {
    RuntimeDir rt;
    {
        SingleInstance gone;
        ASSERT_EQ(*gone.acquire("com.zonvo.test", {}, nullptr), InstanceRole::Primary);
        // Ends without cleaning up, as after a crash: the lock goes with the process, the socket stays.
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (rt.dir / "com.zonvo.test.sock").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // bind creates the socket file and close leaves it there, so the path then names a socket on
    // which nobody listens.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);

    SingleInstance next;
    auto role = next.acquire("com.zonvo.test", {}, nullptr);
    ASSERT_TRUE(role.has_value()) << role.error();
    EXPECT_EQ(*role, InstanceRole::Primary);
}

TEST(SingleInstance, AnotherUserCannotReachTheInstance) {
    // Only root may switch to another user id, so other runs skip the test.
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    RuntimeDir rt;
    // Atomic, since the callback may run on another thread.
    std::atomic<int> calls{0};
    SingleInstance first;
    ASSERT_EQ(*first.acquire("com.zonvo.test", {}, [&](auto, auto) { ++calls; }), InstanceRole::Primary);
    // Let the other user reach the socket file at all; only the peer check stands in the way.
    fs::permissions(rt.home.root(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(rt.dir, fs::perms::all, fs::perm_options::replace);
    fs::permissions(rt.dir / "com.zonvo.test.sock", fs::perms::all, fs::perm_options::replace);

    // Everything the child needs is made before the fork: it may only make system calls.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (rt.dir / "com.zonvo.test.sock").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const char line[] = "{\"args\":[],\"cwd\":\"/\"}\n";
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it. Each
        // failing step has its own exit code: 10 for the ids, 11 for the connection, 12 for an
        // unexpected answer.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
        (void)!send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
        char buf[8];
        ssize_t n = read(fd, buf, sizeof buf);
        _exit(n > 0 ? 12 : 0);  // no answer: refused
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Gives a callback that wrongly comes late the time to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), 0);
}

TEST(SingleInstance, WithoutARuntimeFolderAPrivateOneIsUsed) {
    testing::TempHome home;
    unsetenv("XDG_RUNTIME_DIR");
    auto dir = runtime_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    struct stat st{};
    // lstat does not follow links, so a symbolic link in place of the folder fails the next check.
    ASSERT_EQ(lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
}  // namespace zonvo
