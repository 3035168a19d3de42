#include "app/database_setup.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/setup.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "store/data_notice.h"
#include "store/database.h"
#include "store/database_key.h"
#include "store/first_opening.h"

namespace zonvo {

namespace {

struct SetupThread {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting_for_answer = false;
    bool answered = false;
    bool stopping = false;
    std::thread thread;  // started and joined by the window's thread only
};

// Never destroyed: a thread object still joinable at the process's end would abort it.
SetupThread& setup_thread() {
    static auto* shared = new SetupThread;
    return *shared;
}

bool stopping() {
    SetupThread& t = setup_thread();
    std::lock_guard lock(t.mutex);
    return t.stopping;
}

bool has_data_notice(App& app) {
    auto path = database_path(app);
    return path && current_data_notice(*path).has_value();
}

// Creates the personal database and its tables once; later operations open it themselves.
void set_up_database(App& app) {
    if (auto db = initialize_database(app); !db) {
        log_error("zonvo_lib", "Failed to initialize database",
                  {log_display("error", db.error().text)});
    }
}

// The prompt's answer lets the set-up go on; openings wait for it again from this moment.
void take_answer() {
    SetupThread& t = setup_thread();
    std::lock_guard lock(t.mutex);
    if (!t.waiting_for_answer || t.stopping) return;
    hold_database_openings();
    t.answered = true;
    t.changed.notify_all();
}

void run_setup(App& app, bool main_shown) {
    set_thread_name("database-setup");
    open_as_database_setup();
    SetupThread& t = setup_thread();
    {
        std::lock_guard lock(t.mutex);
        t.waiting_for_answer = true;
    }
    // The desktop's unlock prompt stays open as long as the user likes; openings go on meanwhile
    // (failing with the prompt's reason after a short wait) and the set-up waits for the answer.
    const bool prompting = open_keyring_prompt_first(take_answer);
    if (prompting) release_database_openings();
    {
        std::unique_lock lock(t.mutex);
        if (prompting) t.changed.wait(lock, [&] { return t.answered || t.stopping; });
        t.waiting_for_answer = false;
        if (prompting && !t.answered) return;
        if (t.stopping) {
            lock.unlock();
            release_database_openings();
            return;
        }
    }
    set_up_database(app);
    release_database_openings();
    if ((!main_shown || prompting) && !stopping() && has_data_notice(app)) show_and_focus_main(app);
}

}  // namespace

void start_database_setup(App& app, bool main_shown) {
    stop_database_setup();  // an earlier start's, in the same process (tests)
    SetupThread& t = setup_thread();
    {
        std::lock_guard lock(t.mutex);
        t.answered = false;
        t.stopping = false;
    }
    hold_database_openings();
    try {
        t.thread = std::thread(run_setup, std::ref(app), main_shown);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "unable to start the database set-up thread: %s\n", e.what());
        flush_logging();
        std::_Exit(1);
    }
}

void stop_database_setup() {
    SetupThread& t = setup_thread();
    {
        std::lock_guard lock(t.mutex);
        t.stopping = true;
    }
    t.changed.notify_all();
    if (t.thread.joinable()) t.thread.join();
}

}  // namespace zonvo
