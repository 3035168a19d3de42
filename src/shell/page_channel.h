#pragma once
// A channel from the shell to one page: messages numbered from 0, then an end marker carrying the
// number after the last message. Numbers are given and messages handed to the door under one
// lock, so a door that keeps order delivers them in number order.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace zonvo {

enum class Door : std::uint8_t { Webkit, Loopback, Test };

// A page as the transport knows it: the window label (never what the page says) and the door.
struct PageRef {
    std::string label;
    Door door = Door::Test;
    bool operator==(const PageRef&) const = default;
};

using PageSend = std::function<void(const PageRef& page, const std::string& message)>;

class PageChannel {
public:
    PageChannel(PageRef page, std::uint32_t id, PageSend send) : page_(std::move(page)), id_(id), send_(std::move(send)) {}

    // False once the channel is closed.
    bool send(const Json& message);
    // Sends the end marker; later sends are dropped.
    void close();

    std::uint32_t id() const { return id_; }
    const PageRef& page() const { return page_; }

private:
    PageRef page_;
    std::uint32_t id_;
    PageSend send_;
    std::mutex mutex_;
    std::uint64_t next_index_ = 0;
    bool closed_ = false;
};

// A channel travels inside command arguments as the text "__CHANNEL__:<callback id>".
std::optional<std::uint32_t> parse_channel_argument(const Json& value);

}  // namespace zonvo
