/*
 * Judges one HTTP request by its head and returns the decision as a verdict. The order matters:
 * Host first, then a token in the address, then one in the header or cookie, and last the path
 * with its method and origin. An address token leads to a redirect that sets the cookie, so later
 * requests can be recognised by it. The label comes from the matched token. The raw-text form
 * parses the head and hands it to the same judgement; no state is kept between calls.
 */
#include "shell/door_request.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <charconv>
#include <limits>

#include "shell/page_server.h"

namespace zonvo {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kTokenParam = "zonvo_token";
constexpr std::string_view kCookie = "zonvo_token";
constexpr const char* kTokenHeader = "X-Zonvo-Token";

// Collects the differences of all bytes instead of stopping at the first, so the time does not
// depend on where two strings part. Only a difference in length returns early.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string> label_for(const DoorKeys& keys, std::string_view token) {
    // A request without a token arrives here as an empty string; it is turned down before the
    // comparison, so it cannot match a window whose stored token is empty.
    if (token.empty()) return std::nullopt;
    std::optional<std::string> found;
    // Every token is compared, so the time taken says nothing about which one came close.
    for (const auto& [label, t] : keys.tokens) {
        if (same_secret(t, token)) found = label;
    }
    return found;
}

// The port must be written out and the match is exact: with port 5000, "localhost:5000" passes
// while "localhost" and "localhost:5001" do not.
bool host_is_ours(std::string_view host, std::uint16_t port) {
    std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

// No Origin (a same-origin GET from a browser, or a program) or our own.
bool origin_allowed(const DoorRequestHead& head, std::uint16_t port) {
    auto count = head.count(http::field::origin);
    if (count == 0) return true;
    if (count > 1) return false;
    std::string_view origin(head[http::field::origin]);
    std::string p = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

struct Target {
    std::string path;
    std::string query_without_token;
    std::optional<std::string> token;
};

// Cuts the token out of the query and keeps the other pairs in order: "/a?x=1&zonvo_token=T&y=2"
// gives path "/a", token "T" and the rest "x=1&y=2". The path stays percent-encoded, and if the
// token is given twice the last one counts.
Target split_target(std::string_view target) {
    Target t;
    std::string_view no_fragment = target.substr(0, target.find('#'));
    std::size_t q = no_fragment.find('?');
    t.path = std::string(no_fragment.substr(0, q));
    if (q == std::string_view::npos) return t;
    std::string_view query = no_fragment.substr(q + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.starts_with(kTokenParam) && pair.size() > kTokenParam.size() &&
            pair[kTokenParam.size()] == '=') {
            t.token = percent_decode(pair.substr(kTokenParam.size() + 1));
        } else if (!pair.empty()) {
            if (!t.query_without_token.empty()) t.query_without_token += '&';
            t.query_without_token += pair;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return t;
}

std::string_view view(boost::beast::string_view s) {
    return {s.data(), s.size()};
}

bool wants_keep_alive(const DoorRequestHead& head) {
    bool close = false;
    bool keep = false;
    auto [first, last] = head.equal_range(http::field::connection);
    for (auto field = first; field != last; ++field) {
        for (auto token : http::token_list(field->value())) {
            if (boost::beast::iequals(token, "close")) close = true;
            if (boost::beast::iequals(token, "keep-alive")) keep = true;
        }
    }
    // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
    // "keep-alive". When both words appear, "close" wins.
    return head.version() >= 11 ? !close : keep && !close;
}

// A body the door would have to read (or skip) before the next request on the connection.
bool announces_body(const DoorRequestHead& head) {
    if (head.count(http::field::transfer_encoding) > 0) return true;
    std::string_view length = view(head[http::field::content_length]);
    return !length.empty() && length != "0";
}

// Nothing for a missing, non-numeric or overflowing length. from_chars must consume the whole
// text, so "12abc" does not pass as 12.
std::optional<std::uint64_t> content_length(const DoorRequestHead& head) {
    std::string_view text = view(head[http::field::content_length]);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

DoorVerdict refuse(int status) {
    DoorVerdict v;
    v.status = status;
    return v;
}

}  // namespace

bool is_own_origin_path(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    // Browsers drop tabs and line breaks from a URL and read "\" as "/", so "/\evil" and
    // "/<tab>/evil" lead to another host just as "//evil" does.
    for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\' || c == ' ') return false;
    }
    return path.size() == 1 || path[1] != '/';
}

std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // The whole name must be followed by '=': "a=1; zonvo_token=abc" gives "abc". The first
        // match is returned even if its value is empty.
        if (part.size() > name.size() && part.substr(0, name.size()) == name &&
            part[name.size()] == '=') {
            return std::string(part.substr(name.size() + 1));
        }
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

DoorVerdict judge_door_request(const DoorRequestHead& head, const DoorKeys& keys) {
    // Two Host headers could name us to one reader and another site to the next.
    if (head.count(http::field::host) != 1) return refuse(400);
    // A page of another site reaching us through its own host name (DNS rebinding) is turned away.
    if (!host_is_ours(view(head[http::field::host]), keys.port)) return refuse(403);

    const bool keep_alive = wants_keep_alive(head);
    const bool has_body = announces_body(head);
    const bool get = head.method() == http::verb::get;
    Target target = split_target(view(head.target()));

    // An address token is settled here, before header or cookie is looked at: a wrong one is
    // refused even if the cookie is good, and so is any method but GET.
    if (target.token) {
        auto label = label_for(keys, *target.token);
        if (!label || !get) return refuse(403);
        // The redirect is to a path of ours only, never to "//other.host/" or the like.
        if (!is_own_origin_path(target.path)) return refuse(400);
        DoorVerdict v;
        v.action = DoorAction::SetCookie;
        v.label = *label;
        v.location = target.path;
        // The token is left out of the new address, so following the redirect does not come back
        // into this branch.
        if (!target.query_without_token.empty()) v.location += "?" + target.query_without_token;
        v.token = *target.token;
        // An unread body would be taken for the start of the next request, so a request that
        // announces one ends the connection.
        v.keep_alive = keep_alive && !has_body;
        return v;
    }

    std::string token(view(head[kTokenHeader]));
    if (token.empty()) {
        auto [first, last] = head.equal_range(http::field::cookie);
        for (auto field = first; field != last; ++field) {
            token = cookie_value(view(field->value()), kCookie);
            if (!token.empty()) break;
        }
    }
    auto label = label_for(keys, token);
    if (!label) return refuse(403);

    DoorVerdict v;
    v.label = *label;
    if (target.path == "/__bridge/invoke") {
        if (head.method() != http::verb::post) return refuse(405);
        if (!origin_allowed(head, keys.port)) return refuse(403);
        // A missing or unreadable length passes this check, so a chunked body has to be held to
        // the limit while it is read.
        if (auto n = content_length(head); n && *n > keys.invoke_body_limit) return refuse(413);
        v.action = DoorAction::Invoke;
        // Here a body is expected and read, so announcing one does not end the connection as it
        // does for pages.
        v.keep_alive = keep_alive;
        return v;
    }
    if (target.path == "/__bridge/events") {
        if (!get) return refuse(405);
        if (!origin_allowed(head, keys.port)) return refuse(403);
        v.action = DoorAction::Events;
        return v;
    }
    if (!get) return refuse(405);
    v.action = DoorAction::Page;
    v.target = std::string(view(head.target()));
    v.keep_alive = keep_alive && !has_body;
    return v;
}

DoorVerdict judge_door_request(std::string_view raw_head, const DoorKeys& keys) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the judgement sets limits
    parser.eager(false);
    boost::beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(raw_head.data(), raw_head.size()), ec);
    (void)used;
    if (ec || !parser.is_header_done()) return refuse(400);
    return judge_door_request(parser.get().base(), keys);
}

}  // namespace zonvo
