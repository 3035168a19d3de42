// The loopback door's judgement of a raw request head: whatever the bytes, a request is only let
// through for a window whose token it carries, and a redirect never leaves our origin.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/door_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zonvo::DoorKeys keys = [] {
        zonvo::DoorKeys k;
        k.port = 41234;
        k.tokens = {{"main", "m0aintoken0000000000000000000000"},
                    {"minibar", "m1nibartoken00000000000000000000"}};
        k.invoke_body_limit = 8u << 20;
        return k;
    }();
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const zonvo::DoorVerdict verdict = zonvo::judge_door_request(head, keys);
    switch (verdict.action) {
        case zonvo::DoorAction::Refuse:
            if (verdict.status < 400 || verdict.status > 499) __builtin_trap();
            break;
        case zonvo::DoorAction::SetCookie: {
            // The query that follows is never read as a host, whatever it holds.
            const std::string_view location = verdict.location;
            if (!zonvo::is_own_origin_path(location.substr(0, location.find('?')))) __builtin_trap();
            [[fallthrough]];
        }
        case zonvo::DoorAction::Invoke:
        case zonvo::DoorAction::Events:
        case zonvo::DoorAction::Page:
            if (!keys.tokens.contains(verdict.label)) __builtin_trap();
            break;
    }
    return 0;
}
