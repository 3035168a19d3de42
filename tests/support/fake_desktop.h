#pragma once
// Test doubles of the desktop facilities: a clipboard kept in memory, a keyboard that records what
// it was asked to do (and can be told to fail), and a focused window set by the test.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace zonvo::testing {

class FakeClipboard : public Clipboard {
public:
    ClipboardContents contents;
    std::vector<std::string> calls;  // "read", "set", "clear", in order
    std::vector<ClipboardContents> sets;
    std::optional<std::string> fail_read;
    std::optional<std::string> fail_set;

    Result<ClipboardContents> read_all(std::chrono::milliseconds, std::size_t) override {
        calls.push_back("read");
        if (fail_read) return fail(*fail_read);
        return contents;
    }
    Status set(ClipboardContents c) override {
        calls.push_back("set");
        if (fail_set) return fail(*fail_set);
        sets.push_back(c);
        contents = std::move(c);
        return ok();
    }
    Status clear() override {
        calls.push_back("clear");
        contents = {};
        return ok();
    }
};

class RecordingKeySender : public KeySender {
public:
    struct Event {
        bool press;
        Key key;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;                // every call, including failed ones
    std::optional<std::size_t> fail_at;       // index of the call that fails
    std::string failure = "XTestFakeKeyEvent failed";
    int uses_begun = 0;
    std::vector<std::chrono::milliseconds> uses_ended;  // each one's read time

    Status press(const Key& key) override { return record(true, key); }
    Status release(const Key& key) override { return record(false, key); }
    void begin_use() override { ++uses_begun; }
    Status end_use(std::chrono::milliseconds read_time) override {
        uses_ended.push_back(read_time);
        return ok();
    }

    // Keys that went down and were never released by a successful call.
    std::vector<Key> held() const {
        std::vector<Key> down;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const bool succeeded = !fail_at || i != *fail_at;
            if (events[i].press) {
                down.push_back(events[i].key);
            } else if (succeeded) {
                for (auto it = down.begin(); it != down.end(); ++it) {
                    if (*it == events[i].key) {
                        down.erase(it);
                        break;
                    }
                }
            }
        }
        return down;
    }

private:
    Status record(bool press, const Key& key) {
        events.push_back({press, key});
        if (fail_at && events.size() - 1 == *fail_at) return fail(failure);
        return ok();
    }
};

class FakeForegroundWindow : public ForegroundWindowSource {
public:
    std::optional<ForegroundWindow> window;
    Result<ForegroundWindow> query() override {
        if (!window) return fail("no active window");
        return *window;
    }
};

}  // namespace zonvo::testing
