/*
 * Drives the bridge with the JSON text a page would send and compares the exact text that comes
 * back. In the BridgeHub tests a harness over a small table of stub commands passes each message
 * in under a window label, returns the reply, and keeps the events pushed to each window apart
 * from it. Listener ids, resources and window visibility live as long as the harness, so the order
 * of calls inside a test matters, while a new test starts afresh. The PageChannel tests use the
 * channel and its argument parser directly, without a harness.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bridge_test_harness.h"
#include "shell/bridge_hub.h"
#include "shell/page_channel.h"

namespace zonvo {
namespace {

Result<Json> echo_arguments(Invocation& inv) { return inv.args.value; }
// Answers with the label the hub attached to the call, not with anything from the arguments, so a
// reply shows which window the hub believed was calling.
Result<Json> calling_window(Invocation& inv) { return Json(std::string(inv.window)); }
Result<Json> failing_command(Invocation&) { return fail("Something failed: on purpose"); }
// The pause makes the result come well after the call was handed over, so the harness has to wait
// for the reply.
Result<Json> slow_async_command(Invocation&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Json(42);
}

// The last three rows borrow names that the hub restricts by window. Their stub only reports the
// caller, so an "ok" reply proves the call got through, and an ACL error proves it was stopped
// before the handler.
const CommandRow kTable[] = {
    {"echo_arguments", Runs::Sync, &echo_arguments},
    {"calling_window", Runs::Sync, &calling_window},
    {"failing_command", Runs::Sync, &failing_command},
    {"slow_async_command", Runs::Async, &slow_async_command},
    {"set_minibar_visible_boxes", Runs::Sync, &calling_window},
    {"quit_application", Runs::Sync, &calling_window},
    {"is_tray_available", Runs::Sync, &calling_window},
};

// Both cmd and args are pasted in unescaped, so args must already be JSON. msg(4,
// "no_such_command") gives {"id":4,"cmd":"no_such_command","args":{}}.
std::string msg(int id, const std::string& cmd, const std::string& args = "{}") {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
}

TEST(BridgeHub, InvokesAreRoutedAndRepliedOnce) {
    testing::BridgeHarness h(kTable);
    struct Case {
        const char* label;
        std::string message;
        std::string reply;
    };
    // Replies are compared as text, so member order counts: "b" sent before "a" must come back
    // that way. The id is echoed in the type it came in, number or string, and a message without
    // args reaches the handler as {}.
    const Case cases[] = {
        {"main", msg(1, "echo_arguments", R"({"b":2,"a":[1,"x"]})"), R"({"kind":"reply","id":1,"ok":true,"value":{"b":2,"a":[1,"x"]}})"},
        {"main", msg(2, "failing_command"), R"({"kind":"reply","id":2,"ok":false,"error":"Something failed: on purpose"})"},
        {"main", msg(3, "slow_async_command"), R"({"kind":"reply","id":3,"ok":true,"value":42})"},
        {"main", msg(4, "no_such_command"), R"({"kind":"reply","id":4,"ok":false,"error":"Command no_such_command not found"})"},
        // The calling window is the door's, whatever the page puts in its arguments.
        {"minibar", msg(5, "calling_window", R"({"window":"main","label":"main"})"), R"({"kind":"reply","id":5,"ok":true,"value":"minibar"})"},
        // Program commands are open to any window; plugin commands only to granted labels.
        {"settings", msg(6, "echo_arguments", R"({"x":true})"), R"({"kind":"reply","id":6,"ok":true,"value":{"x":true}})"},
        {"settings", msg(7, "plugin:event|emit", R"({"event":"x"})"), R"({"kind":"reply","id":7,"ok":false,"error":"Command plugin:event|emit not allowed by ACL"})"},
        {"minibar", msg(8, "plugin:window|maximize"), R"({"kind":"reply","id":8,"ok":false,"error":"Command plugin:window|maximize not allowed by ACL"})"},
        {"main", msg(9, "plugin:menu|new"), R"({"kind":"reply","id":9,"ok":false,"error":"Command plugin:menu|new not found"})"},
        {"main", R"({"id":"a-1","cmd":"echo_arguments"})", R"({"kind":"reply","id":"a-1","ok":true,"value":{}})"},
        // The minibar's visible boxes shape the minibar alone: no other window may send them.
        {"minibar", msg(10, "set_minibar_visible_boxes"), R"({"kind":"reply","id":10,"ok":true,"value":"minibar"})"},
        {"main", msg(11, "set_minibar_visible_boxes"), R"({"kind":"reply","id":11,"ok":false,"error":"Command set_minibar_visible_boxes not allowed by ACL"})"},
        {"overlay", msg(12, "set_minibar_visible_boxes"), R"({"kind":"reply","id":12,"ok":false,"error":"Command set_minibar_visible_boxes not allowed by ACL"})"},
        // Quitting, and whether a tray offers it, belong to the main window: the minibar's page,
        // which hears every hotkey press, cannot end the app.
        {"main", msg(13, "quit_application"), R"({"kind":"reply","id":13,"ok":true,"value":"main"})"},
        {"minibar", msg(14, "quit_application"), R"({"kind":"reply","id":14,"ok":false,"error":"Command quit_application not allowed by ACL"})"},
        {"main", msg(15, "is_tray_available"), R"({"kind":"reply","id":15,"ok":true,"value":"main"})"},
        {"minibar", msg(16, "is_tray_available"), R"({"kind":"reply","id":16,"ok":false,"error":"Command is_tray_available not allowed by ACL"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.invoke(c.label, c.message), c.reply) << c.message;

    // Neither text can be turned into a call: the first is not JSON, the second has an id but no
    // cmd. They get no normal error reply.
    EXPECT_EQ(h.invoke("main", "not json"), "<unreadable>");
    EXPECT_EQ(h.invoke("main", R"({"id":1})"), "<unreadable>");
}

TEST(BridgeHub, EventsReachEveryListeningWindowTheSenderIncluded) {
    testing::BridgeHarness h(kTable);
    // The reply's value is the listener's id, counted across windows: 1 here, 2 for the minibar, 3
    // for the next. The handler number is the page's own and comes back with each event.
    EXPECT_EQ(h.invoke("main", msg(1, "plugin:event|listen", R"({"event":"settings-changed","target":{"kind":"Any"},"handler":11})")),
              R"({"kind":"reply","id":1,"ok":true,"value":1})");
    EXPECT_EQ(h.invoke("minibar", msg(2, "plugin:event|listen", R"({"event":"settings-changed","target":{"kind":"Any"},"handler":22})")),
              R"({"kind":"reply","id":2,"ok":true,"value":2})");
    h.invoke("minibar", msg(3, "plugin:event|listen", R"({"event":"other-event","target":{"kind":"Any"},"handler":33})"));
    // Empties the record so that the lists compared below hold only what the next emit pushes.
    h.clear_pushed();

    EXPECT_EQ(h.invoke("minibar", msg(4, "plugin:event|emit", R"({"event":"settings-changed","payload":{"hotkey":"Alt+A"}})")),
              R"({"kind":"reply","id":4,"ok":true,"value":null})");
    // The "id" inside the event is the id of the listener that receives it, not a number for the
    // emit: one emit shows id 1 to main and id 2 to the minibar.
    EXPECT_EQ(h.pushed_to("main"), std::vector<std::string>{
        R"({"kind":"event","handler":11,"event":{"event":"settings-changed","id":1,"payload":{"hotkey":"Alt+A"}}})"});
    EXPECT_EQ(h.pushed_to("minibar"), std::vector<std::string>{
        R"({"kind":"event","handler":22,"event":{"event":"settings-changed","id":2,"payload":{"hotkey":"Alt+A"}}})"});
    EXPECT_TRUE(h.pushed_to("overlay").empty());

    // The back end's events go the same way; a missing payload is null.
    h.clear_pushed();
    ASSERT_TRUE(h.app.events->emit("other-event", nullptr).has_value());
    h.invoke("main", msg(5, "plugin:event|emit", R"({"event":"settings-changed"})"));
    EXPECT_EQ(h.pushed_to("minibar"), (std::vector<std::string>{
        R"({"kind":"event","handler":33,"event":{"event":"other-event","id":3,"payload":null}})",
        R"({"kind":"event","handler":22,"event":{"event":"settings-changed","id":2,"payload":null}})"}));
    // Three emits have happened by now, two from pages and one through app.events, yet the shell
    // has recorded a single one.
    EXPECT_EQ(h.shell.emitted().size(), 1u);
}

TEST(BridgeHub, ListenersStopOnlyForTheirOwnWindowOrWithANewDocument) {
    testing::BridgeHarness h(kTable);
    h.invoke("main", msg(1, "plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":5})"));
    h.invoke("minibar", msg(2, "plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":6})"));
    // Another window cannot stop main's listener.
    EXPECT_EQ(h.invoke("minibar", msg(3, "plugin:event|unlisten", R"({"event":"e","eventId":1})")),
              R"({"kind":"reply","id":3,"ok":true,"value":null})");
    EXPECT_EQ(h.hub().listener_count(), 2u);
    h.invoke("main", msg(4, "plugin:event|unlisten", R"({"event":"e","eventId":1})"));
    EXPECT_EQ(h.hub().listener_count(), 1u);
    h.hub().page_loaded(PageRef{"minibar", Door::Webkit});  // another door's page of the same label
    EXPECT_EQ(h.hub().listener_count(), 1u);
    // Label and door must both match before a page load drops listeners. The harness's pages use
    // Door::Test, so this load clears the minibar's last one, where the Webkit load left it.
    h.hub().page_loaded(PageRef{"minibar", Door::Test});
    EXPECT_EQ(h.hub().listener_count(), 0u);
}

TEST(BridgeHub, EventCommandArgumentsAreChecked) {
    testing::BridgeHarness h(kTable);
    const std::string bad_name = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    struct Case {
        std::string args;
        std::string error;
    };
    // Each row has one fault. The third uses all four permitted signs in its name, so the refusal
    // can only come from the handler, which must fit an unsigned 32-bit number.
    const Case cases[] = {
        {R"({"event":"bad name","handler":1})", bad_name},
        {R"({"event":"","handler":1})", bad_name},
        {R"({"event":"ok/name:x_y-z","handler":-1})",
         "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `-1`, expected u32"},
        {R"({"handler":1})",
         "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.invoke("main", msg(1, "plugin:event|listen", c.args)),
                  R"({"kind":"reply","id":1,"ok":false,"error":)" + to_json_text(Json(c.error)) + "}")
            << c.args;
    }
    // The back end's own emit goes through the same name check as a page's.
    EXPECT_FALSE(h.hub().emit("white space", nullptr).has_value());
}

TEST(BridgeHub, EmitToReachesOnlyTheTargetWindow) {
    testing::BridgeHarness h(kTable);
    h.invoke("main", msg(1, "plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":5})"));
    h.invoke("minibar", msg(2, "plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":6})"));
    h.clear_pushed();
    // Both windows listen to "e" with target Any, so it is the emit's target, not the listeners',
    // that keeps main from receiving it.
    h.invoke("main", msg(3, "plugin:event|emit_to", R"({"target":{"kind":"AnyLabel","label":"minibar"},"event":"e","payload":1})"));
    EXPECT_TRUE(h.pushed_to("main").empty());
    EXPECT_EQ(h.pushed_to("minibar").size(), 1u);
}

TEST(PageChannel, MessagesAreNumberedInSendOrderThenEnded) {
    std::mutex m;
    std::vector<std::string> delivered;
    // The callback may run on any of the sending threads, so the list needs its own mutex. It is
    // read without the lock further down, once the threads have been joined.
    auto channel = std::make_shared<PageChannel>(PageRef{"minibar", Door::Test}, 7,
                                                 [&](const PageRef&, const std::string& text) {
                                                     std::lock_guard g(m);
                                                     delivered.push_back(text);
                                                 });
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) channel->send(Json{{"t", t}, {"i", i}});
        });
    }
    for (auto& s : senders) s.join();
    channel->close();
    // After close a send is refused and a second close adds nothing: 4 * 250 messages plus one end
    // mark make the 1001 deliveries expected below.
    EXPECT_FALSE(channel->send(Json("late")));
    channel->close();

    ASSERT_EQ(delivered.size(), 1001u);
    std::vector<int> last_per_thread(4, -1);
    for (std::size_t i = 0; i < 1000; ++i) {
        auto j = Json::parse(delivered[i]);
        EXPECT_EQ(j["kind"], "channel");
        EXPECT_EQ(j["id"], 7);
        // The index equals the place in the delivered list, so taking a number and delivering must
        // happen as one step. Were they separate, two threads could deliver in the opposite order
        // to their numbers.
        EXPECT_EQ(j["index"], i);
        // Each sender's own messages keep their order too.
        int t = j["message"]["t"], n = j["message"]["i"];
        EXPECT_EQ(n, last_per_thread[t] + 1);
        last_per_thread[t] = n;
    }
    // The end mark carries the next free index, which is also how many messages came before it: 0
    // to 999 were used, so 1000.
    EXPECT_EQ(delivered.back(), R"({"kind":"channel-end","id":7,"index":1000})");
}

TEST(PageChannel, ChannelArgumentsAreRead) {
    struct Case {
        Json value;
        std::optional<std::uint32_t> id;
    };
    // 4294967295 is the largest 32-bit unsigned value; one more is refused instead of wrapping to
    // 0. The prefix must match exactly, digits must fill the rest, and a bare JSON number is not a
    // channel.
    const Case cases[] = {
        {"__CHANNEL__:12", 12u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:4294967296", std::nullopt},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:12x", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"channel:12", std::nullopt},
        {12, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_channel_argument(c.value), c.id) << c.value;
}

TEST(BridgeHub, ResourcesAreClosedOnlyByTheirWindow) {
    testing::BridgeHarness h(kTable);
    auto object = std::make_shared<int>(5);
    std::weak_ptr<int> watch = object;
    // The object is moved in, leaving the hub's resources as its sole owner, so the weak pointer
    // expires exactly when the hub lets go.
    std::uint32_t rid = h.hub().resources().add("main", std::move(object));
    std::string args = R"({"rid":)" + std::to_string(rid) + "}";
    std::string invalid = R"({"kind":"reply","id":1,"ok":false,"error":"resource id )" + std::to_string(rid) + R"( is invalid"})";
    // Another window gets the same "invalid" answer as for an id already closed, and the object
    // stays alive.
    EXPECT_EQ(h.invoke("minibar", msg(1, "plugin:resources|close", args)), invalid);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(h.invoke("main", msg(1, "plugin:resources|close", args)), R"({"kind":"reply","id":1,"ok":true,"value":null})");
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(h.invoke("main", msg(1, "plugin:resources|close", args)), invalid);
}

TEST(BridgeHub, WindowCommandsActOnTheCallingWindowOnly) {
    testing::BridgeHarness h(kTable);
    // The window is shown first, so that the hide below has a visible effect to check.
    ASSERT_TRUE(h.shell.show("main").has_value());
    EXPECT_EQ(h.invoke("main", msg(1, "plugin:window|hide")), R"({"kind":"reply","id":1,"ok":true,"value":null})");
    EXPECT_FALSE(*h.shell.is_visible("main"));
    EXPECT_EQ(h.invoke("main", msg(2, "plugin:window|is_visible")), R"({"kind":"reply","id":2,"ok":true,"value":false})");
    // A label naming another window is refused outright, not ignored in favour of the caller. Main
    // was hidden above, so it would be visible again had the call gone through.
    EXPECT_EQ(h.invoke("minibar", msg(3, "plugin:window|show", R"({"label":"main"})")),
              R"({"kind":"reply","id":3,"ok":false,"error":"Window minibar cannot act on window main"})");
    EXPECT_FALSE(*h.shell.is_visible("main"));
    // Here the window is the caller's own and the refusal comes from the shell, whose error text
    // is passed on as a failed reply.
    EXPECT_EQ(h.invoke("minibar", msg(4, "plugin:window|start_dragging")),
              R"({"kind":"reply","id":4,"ok":false,"error":"Window minibar: dragging is not supported by this shell"})");
}

}  // namespace
}  // namespace zonvo
