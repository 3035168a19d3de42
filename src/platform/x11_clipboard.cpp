/*
 * Serves and reads the X11 CLIPBOARD selection from one dedicated thread that owns a hidden window
 * and its own display connection. Public calls lock `mutex_`, create the Owner on first need, and
 * queue a job that the thread runs between X events, waking it through an eventfd and waiting on a
 * future. Taking the clipboard stores the contents in `served`, from which later SelectionRequest
 * events are answered, in one piece or in INCR steps driven by the requestor's property deletions.
 * Reading converts each format that the current owner lists, within a shared deadline and byte
 * budget. While a job waits for its own event, the other events still go through handle(), so
 * state may change across such a wait.
 */
#include "platform/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/thread_name.h"
#include "platform/x11_display.h"

namespace zonvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogTarget = "zonvo_lib::clipboard";
// Larger answers go in INCR steps of this size, well under any server's request limit.
constexpr std::size_t kChunkBytes = 256 * 1024;
// A requestor that stops taking INCR steps for this long is given up.
constexpr auto kTransferIdle = std::chrono::seconds(5);
// How long a caller waits beyond the operation's own bound before giving up on the thread.
constexpr auto kCallMargin = std::chrono::seconds(2);
// Bounds the wait in server_time(), and so also goes into how long set() and clear() wait for the
// thread.
constexpr auto kTimestampWait = std::chrono::seconds(1);

// Bytes one item takes in client memory, not on the wire: Xlib passes format 32 as an array of
// long, so an item is 8 bytes where long is 64 bits. Formats 8 and 16 give 1 and 2. Sizes, offsets
// and budgets here are all counted this way.
std::size_t item_size(int format) { return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8); }

// Produces one output byte per character, so the result is no longer than the input and the
// reserve suffices. A character outside Latin-1 becomes a single question mark however many bytes
// it had: E2 82 AC gives one.
std::string utf8_to_latin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            // Only lead bytes C2 and C3 encode U+0080 to U+00FF. For C3 A9, 3 << 6 is C0, and C0 |
            // 29 is E9.
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        } else {
            out += '?';  // STRING is Latin-1 only
            ++i;
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// A view of the data for one answer, with `items` counted in units of `format` rather than bytes.
struct Payload {
    std::shared_ptr<const void> keep;  // keeps `data` alive through an INCR transfer
    const char* data = nullptr;
    std::size_t items = 0;
    int format = 8;
    Atom type = None;
};

// One INCR answer in progress, identified by requestor and property together, since a requestor
// may have several running at once. It holds its own Payload, so it can finish after the clipboard
// has been given new contents.
struct Transfer {
    Window requestor;
    Atom property;
    Payload payload;
    std::size_t offset = 0;  // in items
    Clock::time_point last_step;
};

// One property's value as read from the server. With format 32, `data` holds longs, so it must be
// split by sizeof(long) and not by 4.
struct Converted {
    Atom type = None;
    int format = 8;
    std::string data;
};

// Contents of ours as they are served, from the moment we took the clipboard for them.
struct Served {
    std::shared_ptr<const ClipboardContents> contents;
    // `targets` and `types` run parallel to `contents->formats`: index i means the same format in
    // all three.
    std::vector<Atom> targets;
    std::vector<Atom> types;
    // Filled by payload_for() at the first request for STRING and reused afterwards.
    std::shared_ptr<const std::string> latin1;
    // CurrentTime is zero, so if the server's time could not be had, every request counts as
    // coming after this.
    Time acquired = CurrentTime;
};

}  // namespace

// The thread and everything it works with. Jobs reach it through `queue`; the other threads share
// just the queue with its stop flag and the delivery count, each under its own mutex.
struct X11Clipboard::Owner {
    // Must stay declared before `d`, which is initialised from it.
    X11Display x;
    Display* d;
    Window window;
    int wake_fd;
    std::thread thread;

    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    // Guarded by `queue_mutex`. Set by the destructor, or by run() when the connection is lost,
    // after which owner() refuses further work.
    bool stopping = false;

    // Only the owner thread touches what follows.
    Atom clipboard, targets_atom, multiple, timestamp, incr, utf8_string, text, text_plain_utf8, save_targets,
        delete_atom, insert_selection, insert_property, time_property;
    // Property on our window where other owners put their answers; abandon_property() replaces it.
    Atom transfer_property;
    int transfer_generation = 0;
    bool owning = false;
    std::optional<Served> served;
    // What we served just before, while no one else has owned the clipboard since: a program
    // that acts late on its Control+V asks with the time of the key, when this was the clipboard.
    std::optional<Served> earlier;
    // While this is not empty, run() polls with a timeout so that stalled requestors get dropped.
    std::vector<Transfer> transfers;

    // Readers that took a format of our current contents; read by other threads.
    std::mutex delivered_mutex;
    std::condition_variable delivered;
    // Grows for as long as the Owner lives and is not reset by new contents, so callers compare it
    // with a value they took earlier.
    std::uint64_t delivery_count = 0;

    Owner(X11Display display, Window w, int fd) : x(std::move(display)), d(x.get()), window(w), wake_fd(fd) {
        clipboard = x.atom("CLIPBOARD");
        targets_atom = x.atom("TARGETS");
        multiple = x.atom("MULTIPLE");
        timestamp = x.atom("TIMESTAMP");
        incr = x.atom("INCR");
        utf8_string = x.atom("UTF8_STRING");
        text = x.atom("TEXT");
        text_plain_utf8 = x.atom("text/plain;charset=utf-8");
        save_targets = x.atom("SAVE_TARGETS");
        delete_atom = x.atom("DELETE");
        insert_selection = x.atom("INSERT_SELECTION");
        insert_property = x.atom("INSERT_PROPERTY");
        time_property = x.atom("ZONVO_TIMESTAMP");
        transfer_property = x.atom("ZONVO_SELECTION");
        XFlush(d);
        // Started last: the thread uses the atoms and members set above, and from here on the
        // display belongs to it.
        thread = std::thread([this] { run(); });
    }

    ~Owner() {
        {
            std::lock_guard lock(queue_mutex);
            stopping = true;
        }
        wake();
        // The window and descriptor may go only after the join, because the thread uses both until
        // it leaves its loop.
        thread.join();
        XDestroyWindow(d, window);
        close(wake_fd);
    }

    // Adds to the eventfd counter. A wake-up sent before the thread reaches poll() is not lost,
    // since the counter stays readable until it is read, and several wake-ups merge into one.
    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    template <class T>
    Result<T> call(std::function<Result<T>()> work, Clock::duration timeout) {
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(queue_mutex);
            // The promise is shared because std::function needs a copyable callable. If the queue
            // is dropped before the job runs, the promise dies unset and get() throws the
            // future_error caught below.
            queue.push_back([promise, work = std::move(work)] { promise->set_value(work()); });
        }
        wake();
        if (future.wait_for(timeout) != std::future_status::ready) return fail("the clipboard thread did not answer");
        try {
            return future.get();
        } catch (const std::future_error&) {
            return fail("the clipboard thread has stopped");
        }
    }

    // ---- the thread ----

    void run() {
        set_thread_name("clipboard");
        while (true) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(queue_mutex);
                if (stopping) break;
                // Swapping lets the jobs run without the lock, so callers can queue more meanwhile
                // and a job that waits on the server does not block them.
                work.swap(queue);
            }
            for (auto& job : work) job();
            drop_idle_transfers();
            if (!work.empty()) continue;  // the jobs may have read events into Xlib's queue
            // Flushing also reads what has arrived into Xlib's queue, where poll() cannot see it:
            // a request read that way would wait, unanswered, for the next event to wake us (a
            // paste asking for its text while we sleep). XPending flushes and counts it.
            if (XPending(d) > 0) continue;
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            // With a transfer open, wake about once a second so that drop_idle_transfers() runs
            // even if the requestor has gone silent; otherwise sleep until an event or a wake-up.
            int timeout_ms = transfers.empty() ? -1 : 1000;
            if (poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t count;
                (void)!::read(wake_fd, &count, sizeof count);
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                log_error(kLogTarget, "Lost the connection to the X server; the clipboard is no longer served");
                std::lock_guard lock(queue_mutex);
                // Dropping the jobs breaks their promises, so waiting callers fail at once instead
                // of sitting out their timeout.
                queue.clear();
                stopping = true;
                break;
            }
        }
    }

    // Called from run() and from within wait_for(). Nothing here waits for further events itself,
    // so a job's wait cannot nest another one.
    void handle(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionClear:
                // A stale notice of an earlier loss must not drop contents we own again.
                if (event.xselectionclear.selection == clipboard && XGetSelectionOwner(d, clipboard) != window) {
                    owning = false;
                    served.reset();
                    earlier.reset();
                }
                break;
            case PropertyNotify:
                // A requestor deletes the property once it has read a step, which is the signal to
                // write the next. Deletions on our own window come from our reading and are left
                // out.
                if (event.xproperty.state == PropertyDelete && event.xproperty.window != window) {
                    next_step(event.xproperty.window, event.xproperty.atom);
                }
                break;
            default:
                break;
        }
    }

    // Handles other events while waiting for one that `wanted` accepts, until the deadline.
    bool wait_for(const std::function<bool(const XEvent&)>& wanted, Clock::time_point deadline, XEvent& out) {
        while (true) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (wanted(event)) {
                    out = event;
                    return true;
                }
                handle(event);
            }
            auto now = Clock::now();
            if (now >= deadline) return false;
            // The added millisecond makes up for rounding down: with 0.4 ms left the cast gives 0,
            // and poll() would return at once and spin until the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60000)));
        }
    }

    // The server's current time, from a property change on our own window.
    Time server_time() {
        unsigned char nothing = 0;
        // Appending zero bytes leaves the property as it was but still makes the server send a
        // PropertyNotify carrying its time.
        XChangeProperty(d, window, time_property, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
        XEvent event;
        bool got = wait_for(
            [this](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == time_property;
            },
            Clock::now() + kTimestampWait, event);
        // Falls back to CurrentTime on a timeout; take() then keeps no earlier contents, as it
        // would have no time to divide them by.
        return got ? event.xproperty.time : CurrentTime;
    }

    // ---- owning ----

    Status take(ClipboardContents contents) {
        Served next;
        next.contents = std::make_shared<const ClipboardContents>(std::move(contents));
        for (const auto& f : next.contents->formats) {
            next.targets.push_back(x.atom(f.target.c_str()));
            next.types.push_back(x.atom(f.type.c_str()));
        }
        Time now = server_time();
        XSetSelectionOwner(d, clipboard, window, now);
        // XSetSelectionOwner reports no failure, and the server ignores it if its time is older
        // than the last change of owner, so ownership has to be asked for.
        if (XGetSelectionOwner(d, clipboard) != window) return fail("another client kept the clipboard");
        // Ours without a break: what we served until now stays there for requests of that time.
        if (owning && served && now != CurrentTime) {
            earlier = std::move(served);
        } else {
            earlier.reset();
        }
        owning = true;
        next.acquired = now;
        served = std::move(next);
        return ok();
    }

    // Empties the clipboard if it is still ours. The owner is checked at the server as well as in
    // `owning`, since a SelectionClear may not have been handled yet.
    Status give_up() {
        if (!owning) return ok();  // someone else's contents by now: not ours to clear
        if (XGetSelectionOwner(d, clipboard) == window) XSetSelectionOwner(d, clipboard, None, server_time());
        // Done once the server has it: a reader that looks next must find the clipboard empty,
        // not us refusing.
        XSync(d, False);
        owning = false;
        served.reset();
        earlier.reset();
        return ok();
    }

    // Builds the TARGETS answer with each atom once: a format of the contents that repeats one of
    // the text targets is not listed again. Atom has the size of long, so the list can be passed
    // as format 32 directly.
    std::vector<Atom> offered_targets(const Served& s) {
        std::vector<Atom> list = {targets_atom, timestamp};
        if (s.contents->text)
            list.insert(list.end(), {utf8_string, text, text_plain_utf8, XA_STRING});
        for (Atom a : s.targets) {
            if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
        }
        return list;
    }

    // Finds the data for a target without copying it. Formats given explicitly come first, so a
    // supplied UTF8_STRING wins over `text`; text targets are derived from `text` only when no
    // format matches.
    std::optional<Payload> payload_for(Served& s, Atom target) {
        for (std::size_t i = 0; i < s.targets.size(); ++i) {
            if (s.targets[i] != target) continue;
            const auto& f = s.contents->formats[i];
            // Division drops an incomplete last item: 11 bytes in format 16 are served as 5 items.
            return Payload{s.contents, f.data.data(), f.data.size() / item_size(f.format), f.format,
                           s.types[i]};
        }
        if (!s.contents->text) return std::nullopt;
        const std::string& t = *s.contents->text;
        if (target == utf8_string || target == text || target == text_plain_utf8) {
            // TEXT and the MIME target are also answered with type UTF8_STRING, which tells the
            // requestor the actual encoding.
            return Payload{s.contents, t.data(), t.size(), 8, utf8_string};
        }
        if (target == XA_STRING) {
            if (!s.latin1) s.latin1 = std::make_shared<const std::string>(utf8_to_latin1(t));
            return Payload{s.latin1, s.latin1->data(), s.latin1->size(), 8, XA_STRING};
        }
        return std::nullopt;
    }

    // The contents that were ours at the request's time: the current ones, the ones just before
    // them, or none (the request is older than both).
    Served* contents_at(Time time) {
        // With `served` acquired at 5000 and `earlier` at 1000, a request of time 4200 gets
        // `earlier`, 6000 or CurrentTime gets `served`, and 900 gets nothing.
        if (!owning || !served) return nullptr;
        if (time == CurrentTime || time >= served->acquired) return &*served;
        if (earlier && time >= earlier->acquired) return &*earlier;
        return nullptr;
    }

    // Writes the answer into the requestor's property and returns false if the target is not
    // offered, without having written anything. A true result for a large format means that the
    // transfer was announced, not finished.
    bool answer(Served& s, Window requestor, Atom property, Atom target) {
        if (target == targets_atom) {
            auto list = offered_targets(s);
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            return true;
        }
        if (target == timestamp) {
            long time = static_cast<long>(s.acquired);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        auto payload = payload_for(s, target);
        if (!payload) return false;
        const std::size_t bytes = payload->items * item_size(payload->format);
        // Exactly 262144 bytes still go in one request; one more byte starts an INCR transfer.
        if (bytes <= kChunkBytes) {
            XChangeProperty(d, requestor, property, payload->type, payload->format, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(payload->data), static_cast<int>(payload->items));
            return true;
        }
        // Must come before the announcement is written: the requestor may delete it straight away,
        // and without that event next_step() would not be called.
        XSelectInput(d, requestor, PropertyChangeMask);
        long size = static_cast<long>(bytes);
        XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        transfers.push_back(Transfer{requestor, property, std::move(*payload), 0, Clock::now()});
        return true;
    }

    // Sends a SelectionNotify whatever the outcome, as the requestor is waiting for one. Its
    // property stays None for a refusal: another selection, a time before our contents, or a
    // target not offered.
    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Obsolete requestors name no property: the target's name serves as one.
        Atom property = request.property == None ? request.target : request.property;
        X11ErrorTrap trap(d);  // the requestor may be gone already
        Served* source = request.selection == clipboard ? contents_at(request.time) : nullptr;
        if (source && answer(*source, request.requestor, property, request.target)) {
            reply.property = property;
            // Only data taken from the current contents counts as a delivery; listing targets,
            // asking for the timestamp or reading the earlier contents does not. An INCR answer
            // counts here, at its announcement.
            if (source == &*served && request.target != targets_atom &&
                request.target != timestamp) {
                std::lock_guard lock(delivered_mutex);
                ++delivery_count;
                delivered.notify_all();
            }
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    // Call it after erasing the finished transfer, or that transfer itself would keep the window
    // watched. Another transfer to the same window still needs its deletion events.
    void stop_watching(Window requestor) {
        bool still_used = std::any_of(transfers.begin(), transfers.end(),
                                      [requestor](const Transfer& t) { return t.requestor == requestor; });
        if (!still_used) XSelectInput(d, requestor, NoEventMask);
    }

    // Writes the next piece of the transfer that this deletion belongs to; other deletions find no
    // transfer and are ignored. For 600000 bytes of format 8 the steps are 262144, 262144, 75712
    // and then 0 bytes.
    void next_step(Window requestor, Atom property) {
        auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == transfers.end()) return;
        X11ErrorTrap trap(d);
        const Payload& p = it->payload;
        const std::size_t size = item_size(p.format);
        // Counted in items: with 8-byte longs, a full step of format 32 is 32768 items. At the end
        // of the data this becomes 0, which makes the closing empty step.
        const std::size_t count = std::min(std::max<std::size_t>(1, kChunkBytes / size), p.items - it->offset);
        XChangeProperty(d, requestor, property, p.type, p.format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(p.data + it->offset * size), static_cast<int>(count));
        it->offset += count;
        it->last_step = Clock::now();
        // The empty step after the last one tells the requestor the transfer is complete.
        if (count == 0 || trap.sync() != 0) {
            transfers.erase(it);
            stop_watching(requestor);
        }
    }

    void drop_idle_transfers() {
        auto now = Clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (now - it->last_step > kTransferIdle) {
                Window requestor = it->requestor;
                it = transfers.erase(it);
                // The requestor's window may no longer exist when its event mask is reset.
                X11ErrorTrap trap(d);
                stop_watching(requestor);
            } else {
                ++it;
            }
        }
    }

    // ---- reading another owner's contents ----

    Result<Converted> take_property(Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        X11ErrorTrap trap(d);
        int status = XGetWindowProperty(d, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format,
                                        &items, &after, &data);
        Converted out;
        if (status == Success && type != None) {
            out.type = type;
            out.format = format;
            if (data) out.data.assign(reinterpret_cast<const char*>(data), items * item_size(format));
        }
        if (data) XFree(data);
        if (status != Success || type == None) return fail("the owner's answer could not be read");
        return out;
    }

    // After a transfer we abandoned, the owner may still write into the old property; later
    // requests use a fresh one.
    void abandon_property() {
        transfer_property = x.atom(("ZONVO_SELECTION_" + std::to_string(++transfer_generation)).c_str());
    }

    // Asks the current owner for one target and collects the answer, whole or in steps. `deadline`
    // covers the entire conversion, not each step, and a result larger than `budget` fails rather
    // than being cut short.
    Result<Converted> convert(Atom target, Clock::time_point deadline, std::size_t budget) {
        // Removes any leftover value, so that what is read afterwards was written for this
        // request.
        XDeleteProperty(d, window, transfer_property);
        XConvertSelection(d, clipboard, target, transfer_property, window, CurrentTime);
        XEvent event;
        bool answered = wait_for(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window &&
                       e.xselection.selection == clipboard && e.xselection.target == target;
            },
            deadline, event);
        if (!answered) return fail("the clipboard owner did not answer in time");
        const Atom property = event.xselection.property;
        if (property == None) return fail("the clipboard owner refused the format");
        auto first = take_property(property);
        if (!first) return first;
        if (first->type != incr) {
            // No new property is needed here: the answer came complete and reading it has already
            // removed it.
            if (first->data.size() > budget) return fail("the format is larger than what is kept");
            return first;
        }
        // INCR: deleting the announcement (done by reading it) asks for the first step.
        Converted whole;
        while (true) {
            bool stepped = wait_for(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window &&
                           e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
                },
                deadline, event);
            if (!stepped) {
                abandon_property();
                return fail("the clipboard owner did not finish in time");
            }
            auto step = take_property(property);
            if (!step) {
                abandon_property();
                return step;
            }
            // An empty step ends the transfer; type and format are those of the last step that had
            // data.
            if (step->data.empty()) return whole;
            whole.type = step->type;
            whole.format = step->format;
            whole.data += step->data;
            if (whole.data.size() > budget) {
                abandon_property();
                return fail("the format is larger than what is kept");
            }
        }
    }

    // Targets that carry no contents to keep. Some are requests to act: converting DELETE asks the
    // owner to remove its selection, so going blindly through the listed targets could destroy
    // what is being read.
    bool is_meta_target(Atom a) const {
        return a == None || a == targets_atom || a == multiple || a == timestamp || a == save_targets ||
               a == delete_atom || a == insert_selection || a == insert_property;
    }

    // Copies the formats of whoever owns the clipboard, in the order listed. No owner gives empty
    // contents, not an error, and a format that fails is skipped while the rest are still tried.
    Result<ClipboardContents> read_contents(Clock::time_point deadline, std::size_t max_bytes) {
        Window current = XGetSelectionOwner(d, clipboard);
        if (current == None) return ClipboardContents{};
        // Our own contents are returned from memory, with no round trip through the server.
        if (current == window) return owning && served ? *served->contents : ClipboardContents{};

        std::vector<Atom> targets;
        auto listed = convert(targets_atom, deadline, max_bytes);
        // A readable answer to TARGETS is enough for success, even if no format could be kept
        // afterwards. The read fails only when neither that nor any format was answered.
        bool answered = listed.has_value();
        if (listed && listed->format == 32) {
            const auto* atoms = reinterpret_cast<const long*>(listed->data.data());
            for (std::size_t i = 0; i < listed->data.size() / sizeof(long); ++i) {
                targets.push_back(static_cast<Atom>(atoms[i]));
            }
        } else if (Clock::now() < deadline) {
            targets = {utf8_string, XA_STRING};  // an owner that lists nothing may still give text
        }

        ClipboardContents out;
        std::size_t budget = max_bytes;
        std::vector<Atom> seen;
        for (Atom target : targets) {
            if (is_meta_target(target) || std::find(seen.begin(), seen.end(), target) != seen.end()) continue;
            seen.push_back(target);
            if (Clock::now() >= deadline) {
                log_warn(kLogTarget, "Clipboard owner too slow; some formats were not kept");
                break;
            }
            auto got = convert(target, deadline, budget);
            if (!got) {
                log_debug(kLogTarget, "Clipboard format not kept",
                          {log_text("target", x.atom_name(target)), log_display("error", got.error())});
                continue;
            }
            answered = true;
            // Cannot go below zero, since convert() refuses anything above `budget`. With 10 MB
            // allowed, a 4 MB format leaves 6 MB; a following 8 MB one is skipped, and a later
            // small one may still fit.
            budget -= got->data.size();
            out.formats.push_back({x.atom_name(target), x.atom_name(got->type), got->format, std::move(got->data)});
        }
        if (!answered) return fail("the clipboard owner did not answer");
        return out;
    }
};

X11Clipboard::X11Clipboard() = default;
// Defined here because destroying `owner_` needs the complete Owner type; that destruction stops
// and joins the thread.
X11Clipboard::~X11Clipboard() = default;

// Returns the Owner, creating it on the first call; the caller must hold `mutex_`. After a lost
// connection the same Owner stays in place and every later call fails.
Result<X11Clipboard::Owner*> X11Clipboard::owner() {
    if (owner_) {
        std::lock_guard lock(owner_->queue_mutex);
        if (owner_->stopping) return fail("the connection to the X server was lost");
        return owner_.get();
    }
    auto display = X11Display::open();
    if (!display) return fail(display.error());
    Display* d = display->get();
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // Both server_time() and INCR reading depend on property events of this window, so they are
    // selected before the thread starts.
    XSelectInput(d, window, PropertyChangeMask);
    XStoreName(d, window, "Zonvo clipboard");
    // Non-blocking, so that neither the wake-up write nor the read that clears it can stall a
    // thread.
    int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        XDestroyWindow(d, window);
        return fail("cannot create the clipboard thread's wake-up descriptor");
    }
    // From here the Owner is responsible for the window and the descriptor; the failure path above
    // had to destroy the window itself.
    owner_ = std::make_unique<Owner>(std::move(*display), window, wake_fd);
    return owner_.get();
}

Result<ClipboardContents> X11Clipboard::read_all(std::chrono::milliseconds bound, std::size_t max_bytes) {
    std::lock_guard lock(mutex_);
    auto o = owner();
    if (!o) return fail(o.error());
    Owner* owner = *o;
    // Fixed before queueing, so time spent waiting for the thread counts against the bound. With a
    // bound of 500 ms the caller waits at most 2.5 s in call().
    auto deadline = Clock::now() + bound;
    return owner->call<ClipboardContents>([owner, deadline, max_bytes] { return owner->read_contents(deadline, max_bytes); },
                                          bound + kCallMargin);
}

Status X11Clipboard::set(ClipboardContents contents) {
    std::lock_guard lock(mutex_);
    auto o = owner();
    if (!o) return fail(o.error());
    Owner* owner = *o;
    // Shared because std::function must be copyable; the job runs once and moves the contents out.
    auto shared = std::make_shared<ClipboardContents>(std::move(contents));
    return owner->call<void>([owner, shared] { return owner->take(std::move(*shared)); }, kTimestampWait + kCallMargin);
}

// Take this value before prompting a paste and pass it to wait_for_delivery(), so that a delivery
// made between the two calls is not missed.
std::uint64_t X11Clipboard::deliveries() {
    std::lock_guard lock(mutex_);
    if (!owner_) return 0;
    std::lock_guard count(owner_->delivered_mutex);
    return owner_->delivery_count;
}

// Returns true as soon as the count exceeds `since`, including when it already does, and false
// once `bound` has passed.
bool X11Clipboard::wait_for_delivery(std::uint64_t since, std::chrono::milliseconds bound) {
    Owner* owner = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The lock is released before waiting so that other clipboard calls can go on. The pointer
        // stays good because owner() does not replace an existing Owner.
        owner = owner_.get();
    }
    if (!owner) return true;  // nothing of ours was ever on the clipboard
    std::unique_lock lock(owner->delivered_mutex);
    return owner->delivered.wait_for(lock, bound, [&] { return owner->delivery_count > since; });
}

Status X11Clipboard::clear() {
    std::lock_guard lock(mutex_);
    auto o = owner();
    if (!o) return fail(o.error());
    Owner* owner = *o;
    // The time allowed covers the server_time() wait in give_up(), which happens only if the
    // clipboard is still ours.
    return owner->call<void>([owner] { return owner->give_up(); }, kTimestampWait + kCallMargin);
}

}  // namespace zonvo
