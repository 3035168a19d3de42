#pragma once
// What the loopback door does with one request, decided from its head alone: before a single body
// byte is read, the host, the token, the origin, the method and the path have been judged, so a
// caller without a window's token never gets to send a body.
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zonvo {

// What the door knows when it judges a request.
struct DoorKeys {
    std::uint16_t port = 0;
    std::map<std::string, std::string> tokens;  // window label -> token
    std::size_t invoke_body_limit = 0;
};

enum class DoorAction : std::uint8_t {
    Refuse,     // answer `status` and close the connection
    SetCookie,  // the token came in the address: set the cookie, send the page to `location`
    Invoke,     // read the body (at most the limit), then run it as the window `label`
    Events,     // open the event stream of the window `label`
    Page,       // serve the embedded file for `target` to the window `label`
};

struct DoorVerdict {
    DoorAction action = DoorAction::Refuse;
    int status = 400;         // Refuse: 400, 403, 405 or 413
    std::string label;        // the window whose token the request carries
    std::string location;     // SetCookie: a path on our own origin
    std::string token;        // SetCookie: the cookie's value
    std::string target;       // Page: the request target
    bool keep_alive = false;  // the connection may carry another request afterwards
};

using DoorRequestHead = boost::beast::http::request_header<>;

DoorVerdict judge_door_request(const DoorRequestHead& head, const DoorKeys& keys);

// The same for a raw head (request line and header lines, up to and with the blank line), for
// tests and fuzzing; a head the HTTP parser refuses is a 400.
DoorVerdict judge_door_request(std::string_view raw_head, const DoorKeys& keys);

// ---- pieces exposed for tests ----

// True for a path that a redirect may send a browser to without leaving our origin: it starts
// with one "/" and a browser cannot read its start as "//" (another host) or as a scheme.
bool is_own_origin_path(std::string_view path);

// The value of one cookie in a Cookie header.
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace zonvo
