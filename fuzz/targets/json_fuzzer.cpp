// Every reader of outside JSON: command arguments, bridge messages, settings and service replies
// (strict), and the depth-limited reader of import documents. A value that is accepted is never
// deeper than the limit, so walking, copying and writing it stay within the stack. The reader of
// large texts (read_json) takes exactly the texts nlohmann's parser takes, as the same values.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace {

std::size_t depth_of(const zonvo::Json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const zonvo::Json*, std::size_t>> todo{{&root, 1}};
    while (!todo.empty()) {
        auto [value, depth] = todo.back();
        todo.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const auto& child : *value) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}

void check(const zonvo::Json& value) {
    if (depth_of(value) > zonvo::kMaxJsonDepth) __builtin_trap();
    zonvo::Json copy = value;
    if (copy != value) __builtin_trap();
    (void)zonvo::to_json_text(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reference = zonvo::parse_json_limited(text);
    if (reference) check(*reference);
    // nlohmann's parser takes a NUL byte outside a text for the end of the input; read_json
    // refuses it as any other byte no JSON allows there.
    if (text.find('\0') == std::string_view::npos) {
        auto large = zonvo::read_json_value(text);
        if (large.has_value() != reference.has_value()) __builtin_trap();
        if (large && *large != *reference) __builtin_trap();
    }
    if (auto value = zonvo::parse_json_strict(text)) check(*value);
    if (auto args = zonvo::parse_args_json(text)) check(args->value);
    if (auto message = zonvo::parse_invoke_message(text)) check(message->args.value);
    return 0;
}
