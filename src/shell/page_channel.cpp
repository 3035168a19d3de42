/*
 * Wraps a channel's messages and its end marker in JSON envelopes for the page's sender, and reads
 * channel ids out of command arguments.
 */
#include "shell/page_channel.h"

#include <charconv>

namespace zonvo {

bool PageChannel::send(const Json& message) {
    std::lock_guard g(mutex_);
    if (closed_) return false;
    Json m = Json::object();
    m["kind"] = "channel";
    m["id"] = id_;
    m["index"] = next_index_++;
    m["message"] = message;
    // Runs with the mutex held, so the sender must not call back into this channel's send or
    // close: the mutex is not recursive.
    send_(page_, to_json_text(m));
    return true;
}

void PageChannel::close() {
    std::lock_guard g(mutex_);
    if (closed_) return;
    closed_ = true;
    Json m = Json::object();
    m["kind"] = "channel-end";
    m["id"] = id_;
    // Not advanced here: after messages 0, 1 and 2 the marker carries 3.
    m["index"] = next_index_;
    send_(page_, to_json_text(m));
}

std::optional<std::uint32_t> parse_channel_argument(const Json& value) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(prefix)) return std::nullopt;
    std::uint32_t id = 0;
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, id);
    // The whole rest must be one number: "__CHANNEL__:7" gives 7, while "7x", 4294967296 or
    // nothing after the prefix is rejected.
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return id;
}

}  // namespace zonvo
