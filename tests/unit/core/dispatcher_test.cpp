/*
 * Drives the command dispatcher with a small table of its own, whose handlers mostly send back the
 * argument they read. A request goes from JSON text through the argument parser and the dispatcher
 * to a handler, and the reply comes back through a callback as JSON text, which the tests compare
 * with exact strings. That pins down which names are routed, how wrong, missing and repeated
 * arguments are worded, and on which thread a handler runs. Error texts are part of what is
 * checked, so a change of wording in the dispatcher needs a change here.
 */
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <sstream>
#include <thread>

#include "core/dispatcher.h"

namespace zonvo {
namespace {

Result<Json> echo_hotkey(Invocation& inv) {
    auto hotkey = arg_text(inv, "hotkey");
    if (!hotkey) return fail(hotkey.error());
    return Json(*hotkey);
}

Result<Json> echo_enabled(Invocation& inv) {
    auto enabled = arg_bool(inv, "enabled");
    if (!enabled) return fail(enabled.error());
    return Json(*enabled);
}

// Two layers are unwrapped: the outer one fails for a value of the wrong type, the inner one is
// empty when the key is missing or null. Both of the latter reply null.
Result<Json> echo_device(Invocation& inv) {
    auto device = arg_opt_text(inv, "deviceId");
    if (!device) return fail(device.error());
    return *device ? Json(**device) : Json(nullptr);
}

Result<Json> echo_limit(Invocation& inv) {
    auto limit = arg_opt_int(inv, "limit");
    if (!limit) return fail(limit.error());
    // An absent limit replies with a text, so it cannot be mistaken for a number or for a null
    // passed through.
    return *limit ? Json(**limit) : Json("none");
}

Result<Json> echo_id(Invocation& inv) {
    auto id = arg_int(inv, "id");
    if (!id) return fail(id.error());
    return Json(*id);
}

// The order is significant: an entry sent as an array is matched to these fields by position, and
// echo_entry reads the parsed values by the same index. The flag marks a field that may be left
// out and is then null; leaving out word gives "missing field `word`".
constexpr std::array<FieldSpec, 5> kEntryFields = {{
    {"id", FieldKind::Integer, true},
    {"word", FieldKind::Text, false},
    {"pronunciation", FieldKind::Text, true},
    {"category", FieldKind::Text, false},
    {"created_at", FieldKind::Text, true},
}};

Result<Json> echo_entry(Invocation& inv) {
    auto entry = arg_record(inv, "entry", "DictionaryEntry", kEntryFields);
    if (!entry) return fail(entry.error());
    Json out = Json::object();
    // Puts each parsed value back under its name, so the reply shows omitted optional fields as
    // null and follows the table's order whatever order the caller used.
    for (std::size_t i = 0; i < kEntryFields.size(); ++i) out[std::string(kEntryFields[i].name)] = (*entry)[i];
    return out;
}

// Reads its arguments one after the other and stops at the first error, so a request with a good
// jsonData and no includeSettings is refused in the name of the second.
Result<Json> import_two(Invocation& inv) {
    auto data = arg_text(inv, "jsonData");
    if (!data) return fail(data.error());
    auto settings = arg_bool(inv, "includeSettings");
    if (!settings) return fail(settings.error());
    return Json(nullptr);
}

// Replies with the id of the thread it runs on, which the threading test compares with its own.
Result<Json> thread_of_handler(Invocation&) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return Json(id.str());
}

Result<Json> fails(Invocation&) { return fail("Database is locked"); }

Result<Json> fails_with_kind(Invocation& inv) {
    // The details carry a different message on purpose: the reply must show the text given to
    // fail() in its place, and show it ahead of kind.
    inv.error_details = Json{{"kind", "no_microphone"}, {"message", "not this one"}};
    return fail("No input device available");
}

// The names stand for argument shapes, not for real work: each handler reads what its row's test
// case sends. Runs decides whether the handler is called on the caller's thread or on the runtime.
const std::array<CommandRow, 12> kTable = {{
    {"set_hotkey", Runs::Sync, &echo_hotkey},
    {"set_llm_processing", Runs::Sync, &echo_enabled},
    {"set_selected_microphone", Runs::Sync, &echo_device},
    {"get_history_entries", Runs::Sync, &echo_limit},
    {"delete_snippet", Runs::Sync, &echo_id},
    {"add_dictionary_entry", Runs::Sync, &echo_entry},
    {"import_data", Runs::Sync, &import_two},
    {"get_hotkey", Runs::Sync, &thread_of_handler},
    {"stop_recording", Runs::Async, &thread_of_handler},
    {"clear_history", Runs::Sync, &fails},
    {"start_recording", Runs::Sync, &fails_with_kind},
    // Rows whose names are outside 10..31 bytes can never be reached.
    {"get_thing", Runs::Sync, &thread_of_handler},
}};

// Keeps the dispatcher's return value apart from whether the callback ran, so a request that is
// refused but still answered would show.
struct Outcome {
    bool routed = false;
    bool replied = false;
    CommandReply reply;
};

class DispatcherTest : public ::testing::Test {
protected:
    // For synchronous rows only: the callback writes into the local out, which is gone once this
    // returns, so the reply has to arrive before dispatch_command does. args_json must be valid
    // JSON, since the parsed value is moved from right after the check.
    Outcome call(const std::string& name, std::string_view args_json) {
        Outcome out;
        auto args = parse_args_json(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        CommandRequest request{name, std::move(*args), "main", [&](CommandReply r) {
                                   out.replied = true;
                                   out.reply = std::move(r);
                               }};
        out.routed = dispatch_command(app_, kTable, std::move(request));
        return out;
    }
    App app_;
};

// Near misses of set_hotkey, which is exactly ten bytes long: a changed case, a space on either
// side, one letter too few. The 32 letters are one byte over the upper limit.
TEST_F(DispatcherTest, RoutesOnlyExactNamesOfTenToThirtyOneBytes) {
    struct Case {
        std::string name;
        bool routed;
    } cases[] = {
        {"set_hotkey", true},
        {"Set_hotkey", false},
        {"set_hotkey ", false},
        {" set_hotkey", false},
        {"set_hotke", false},
        {"get_thing", false},  // 9 bytes: refused although a row carries it
        {std::string(32, 'a'), false},
        {"no_such_command_here", false},
    };
    for (const auto& c : cases) {
        // The arguments suit set_hotkey, so the one routed name succeeds.
        auto out = call(c.name, R"({"hotkey":"F5"})");
        EXPECT_EQ(out.routed, c.routed) << c.name;
        EXPECT_EQ(out.replied, c.routed) << "an unrouted request gets no reply from the dispatcher: " << c.name;
    }
    EXPECT_EQ(command_not_found_text("Get_hotkey"), "Command Get_hotkey not found");
}

// The json column holds the reply as JSON text, so a plain string appears with its quotes and
// inner quotes are escaped. Keys that the handler does not ask for are ignored, but one sent twice
// is an error. 9223372036854775807 is the largest 64-bit signed integer and passes; one more is
// reported as an invalid value, whereas 2.5 is an invalid type.
TEST_F(DispatcherTest, ArgumentErrorsAndRepliesHaveTheirExactTexts) {
    struct Case {
        const char* name;
        const char* args;
        bool ok;
        const char* json;
    } cases[] = {
        {"set_hotkey", R"({"hotkey":"Alt+Space"})", true, R"("Alt+Space")"},
        {"set_hotkey", R"({})", false,
         R"("invalid args `hotkey` for command `set_hotkey`: command set_hotkey missing required key hotkey")"},
        {"set_hotkey", R"({"hotkey":null})", false,
         R"("invalid args `hotkey` for command `set_hotkey`: invalid type: null, expected a string")"},
        {"set_hotkey", R"({"hotkey":"F5","unused":1})", true, R"("F5")"},
        {"set_hotkey", R"({"hotkey":"F5","hotkey":"F6"})", false,
         R"("invalid args `hotkey` for command `set_hotkey`: duplicate field `hotkey`")"},
        {"set_llm_processing", R"({"enabled":"false"})", false,
         R"("invalid args `enabled` for command `set_llm_processing`: invalid type: string \"false\", expected a boolean")"},
        {"set_llm_processing", R"({"enabled":false})", true, "false"},
        {"set_selected_microphone", R"({})", true, "null"},
        {"set_selected_microphone", R"({"deviceId":null})", true, "null"},
        {"set_selected_microphone", R"({"deviceId":"USB Mic"})", true, R"("USB Mic")"},
        {"set_selected_microphone", R"({"deviceId":3})", false,
         R"("invalid args `deviceId` for command `set_selected_microphone`: invalid type: integer `3`, expected a string")"},
        {"get_history_entries", R"({"limit":null})", true, R"("none")"},
        {"get_history_entries", R"({"limit":20})", true, "20"},
        {"get_history_entries", R"({"limit":2.5})", false,
         R"("invalid args `limit` for command `get_history_entries`: invalid type: floating point `2.5`, expected i64")"},
        {"delete_snippet", R"({"id":9223372036854775807})", true, "9223372036854775807"},
        {"delete_snippet", R"({"id":9223372036854775808})", false,
         R"("invalid args `id` for command `delete_snippet`: invalid value: integer `9223372036854775808`, expected i64")"},
        {"delete_snippet", R"({"id":-4})", true, "-4"},
        {"import_data", R"({"jsonData":"{}"})", false,
         R"("invalid args `includeSettings` for command `import_data`: command import_data missing required key includeSettings")"},
        {"clear_history", R"({})", false, R"("Database is locked")"},
        // A failure told by kind: the error text leads the record and keeps its place.
        {"start_recording", R"({})", false,
         R"({"message":"No input device available","kind":"no_microphone"})"},
    };
    for (const auto& c : cases) {
        auto out = call(c.name, c.args);
        ASSERT_TRUE(out.replied) << c.name << " " << c.args;
        EXPECT_EQ(out.reply.ok, c.ok) << c.name << " " << c.args;
        EXPECT_EQ(out.reply.json, c.json) << c.name << " " << c.args;
    }
}

// A reply names a value of the wrong type; it does not carry a document sent in its place.
TEST_F(DispatcherTest, ALongTextOfTheWrongTypeIsNamedByItsStartAndLength) {
    // One character of three bytes in UTF-8, so 100 of them make the 300 bytes named below.
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += euro;
    // Exactly 64 bytes are still shown whole, with no length after them. Anything longer is cut to
    // at most 64 bytes, and the number in parentheses is the full size in bytes, not characters.
    struct Case {
        std::string value;
        std::string shown;
    } cases[] = {
        {std::string(64, 'x'), '"' + std::string(64, 'x') + '"'},
        {std::string(1'000'000, 'x'), '"' + std::string(64, 'x') + "\"... (1000000 bytes)"},
        // Cut between characters: 21 of three bytes each fit in 64.
        {euros, '"' + euros.substr(0, 63) + "\"... (300 bytes)"},
    };
    for (const auto& c : cases) {
        auto out = call("set_llm_processing", Json{{"enabled", c.value}}.dump());
        ASSERT_TRUE(out.replied);
        // The reply is parsed before comparing, so the expected text can hold plain quotes without
        // JSON escapes.
        EXPECT_EQ(Json::parse(out.reply.json),
                  "invalid args `enabled` for command `set_llm_processing`: invalid type: string " +
                      c.shown + ", expected a boolean")
            << c.value.size();
    }
}

// An object may list its fields in any order and carry extra ones. An array must have all five
// elements, with null for those left empty; two elements are refused for their number before any
// field is reported missing.
TEST_F(DispatcherTest, RecordsAsObjectsOrArraysInFieldOrder) {
    struct Case {
        const char* args;
        bool ok;
        const char* json;
    } cases[] = {
        {R"({"entry":{"category":"Names","word":"Zonvo"}})", true,
         R"({"id":null,"word":"Zonvo","pronunciation":null,"category":"Names","created_at":null})"},
        {R"({"entry":[null,"Zonvo","zon-vo","Names",null]})", true,
         R"({"id":null,"word":"Zonvo","pronunciation":"zon-vo","category":"Names","created_at":null})"},
        {R"({"entry":{"id":7,"word":"a","category":"b","created_at":"2026-01-01 10:00:00","extra":true}})", true,
         R"({"id":7,"word":"a","pronunciation":null,"category":"b","created_at":"2026-01-01 10:00:00"})"},
        {R"({"entry":{"category":"Names"}})", false,
         R"("invalid args `entry` for command `add_dictionary_entry`: missing field `word`")"},
        {R"({"entry":{"word":"a","word":"b","category":"c"}})", false,
         R"("invalid args `entry` for command `add_dictionary_entry`: duplicate field `word`")"},
        {R"({"entry":[null,"Zonvo"]})", false,
         R"("invalid args `entry` for command `add_dictionary_entry`: invalid length 2, expected struct DictionaryEntry with 5 elements")"},
        {R"({"entry":{"word":1,"category":"c"}})", false,
         R"("invalid args `entry` for command `add_dictionary_entry`: invalid type: integer `1`, expected a string")"},
        {R"({"entry":"Zonvo"})", false,
         R"("invalid args `entry` for command `add_dictionary_entry`: invalid type: string \"Zonvo\", expected struct DictionaryEntry")"},
    };
    for (const auto& c : cases) {
        auto out = call("add_dictionary_entry", c.args);
        ASSERT_TRUE(out.replied) << c.args;
        EXPECT_EQ(out.reply.ok, c.ok) << c.args;
        EXPECT_EQ(out.reply.json, c.json) << c.args;
    }
}

TEST_F(DispatcherTest, SynchronousCommandsRunOnTheCallerAsynchronousOnTheRuntime) {
    AsyncRuntime runtime(2);
    // app_ gets only a pointer, so the runtime has to live until the asynchronous handler has
    // replied; waiting on the future below sees to that.
    app_.runtime = &runtime;
    std::ostringstream me;
    me << std::this_thread::get_id();

    auto sync = call("get_hotkey", "{}");
    ASSERT_TRUE(sync.replied);
    // The id goes through the same JSON encoding as the reply, so both sides carry the quotes.
    EXPECT_EQ(sync.reply.json, to_json_text(Json(me.str())));

    // The reply may come from another thread after dispatch_command has returned, so a promise
    // carries it here instead of call().
    std::promise<CommandReply> done;
    auto args = parse_args_json("{}");
    bool routed = dispatch_command(app_, kTable,
                                   CommandRequest{"stop_recording", std::move(*args), "minibar",
                                                  [&](CommandReply r) { done.set_value(std::move(r)); }});
    EXPECT_TRUE(routed);
    // Blocks until the handler has replied, which also keeps the promise alive while the callback
    // still needs it.
    auto reply = done.get_future().get();
    EXPECT_TRUE(reply.ok);
    // A different id shows that the handler ran off the calling thread.
    EXPECT_NE(reply.json, to_json_text(Json(me.str())));
}

// A parsed JSON object holds one value per key, so a repeated key has to be noted while parsing.
// It is filed under the argument it occurs in: "trigger" is the repeated key, "snippet" the
// argument.
TEST(InvokeMessage, DuplicatesInsideArgsAreKeptPerArgument) {
    auto message = parse_invoke_message(R"({"id":3,"cmd":"add_snippet","args":{"snippet":{"trigger":"a","trigger":"b"}}})");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->cmd, "add_snippet");
    EXPECT_EQ(message->args.duplicates.at("snippet"), "trigger");
    // A message with an id but no cmd is not accepted.
    EXPECT_FALSE(parse_invoke_message(R"({"id":3})").has_value());
}

}  // namespace
}  // namespace zonvo
