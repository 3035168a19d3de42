// The custom-command commands and the loading of enabled commands for detection, over a real
// encrypted database, routed through the command table as the front-end sends them.
#include "fake_desktop.h"
#include "store/database.h"
#include "store_fixture.h"
#include "text/custom_command_queries.h"
#include "text/voice_commands.h"

namespace zonvo::testing {
namespace {

// Follows custom commands from being added to being detected, against an encrypted database that
// the constructor creates in the temporary home. Most steps go by name through the dispatcher, and
// list() reads the table back to show what was stored. load_enabled_custom_commands then hands the
// enabled rows, longest trigger first, to detect_voice_command. sql() writes past the commands to
// plant values they would not store. Ids start at 1 in a new database, which lets tests name a row
// by number.
class CustomCommands : public StoreTest {
protected:
    CustomCommands() {
        auto created = initialize_database(app_);
        // ASSERT macros return from their function and cannot be used in a constructor, so a
        // failure is recorded here and the test body still runs.
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().text);
    }
    // Skips the validation of the commands. A failed ASSERT leaves this helper only, and the
    // calling test goes on.
    void sql(const std::string& statement) {
        auto db = open_app_database(app_);
        ASSERT_TRUE(db.has_value()) << db.error().text;
        auto done = db->execute(statement);
        ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().text;
    }
    // An absent language or description is sent as JSON null, not left out. There is no id, so
    // tests that update a row add one themselves.
    static Json command(const std::string& trigger, const std::string& action, Json language = nullptr,
                        Json description = nullptr, bool enabled = true) {
        return {{"trigger_phrase", trigger}, {"action_type", action}, {"target_language", language},
                {"description", description}, {"enabled", enabled}};
    }
    // The reply is the id of the new row.
    std::int64_t add(const Json& c) { return ok("add_custom_command", {{"command", c}}).get<std::int64_t>(); }
    Json list() { return ok("get_custom_commands"); }
};

// Compares the statements to the letter, line breaks and indentation included. It needs no
// database and so does not use the fixture.
TEST(CustomCommandSql, StatementsAsSent) {
    EXPECT_EQ(kCustomCommandSql.select_enabled,
              "SELECT id, trigger_phrase, action_type, target_language, description, enabled, created_at\n"
              "         FROM custom_commands\n         WHERE enabled = 1\n         ORDER BY LENGTH(trigger_phrase) DESC");
    EXPECT_EQ(kCustomCommandSql.select_all,
              "SELECT id, trigger_phrase, action_type, target_language, description, enabled, created_at\n"
              "         FROM custom_commands\n         ORDER BY trigger_phrase");
    // id and created_at are not listed, so the database fills them in.
    EXPECT_EQ(kCustomCommandSql.insert,
              "INSERT INTO custom_commands (trigger_phrase, action_type, target_language, description, enabled)\n"
              "         VALUES (?1, ?2, ?3, ?4, ?5)");
    EXPECT_EQ(kCustomCommandSql.update,
              "UPDATE custom_commands\n         SET trigger_phrase = ?1, action_type = ?2, target_language = ?3, "
              "description = ?4, enabled = ?5\n         WHERE id = ?6");
    EXPECT_EQ(kCustomCommandSql.remove, "DELETE FROM custom_commands WHERE id = ?1");
    // A toggle uses two statements: this one reads the switch and write_switch stores the
    // opposite.
    EXPECT_EQ(kCustomCommandSql.read_switch, "SELECT enabled FROM custom_commands WHERE id = ?1");
    EXPECT_EQ(kCustomCommandSql.write_switch, "UPDATE custom_commands SET enabled = ?1 WHERE id = ?2");
}

TEST_F(CustomCommands, AddedCommandsListInTriggerOrderWithTheirShape) {
    EXPECT_EQ(list(), Json::array());
    EXPECT_EQ(add(command("tidy up", "fixgrammar")), 1);
    EXPECT_EQ(add(command("  Auf Deutsch ", "translate", "de", "to German")), 2);
    EXPECT_EQ(add(command("Tidy up", "MakeFormal", nullptr, nullptr, false)), 3);  // triggers compare exactly

    Json rows = list();
    ASSERT_EQ(rows.size(), 3u);
    // Byte order: the blank, then capitals, then small letters.
    EXPECT_EQ(rows[0]["trigger_phrase"], "  Auf Deutsch ");
    EXPECT_EQ(rows[1]["trigger_phrase"], "Tidy up");
    EXPECT_EQ(rows[2]["trigger_phrase"], "tidy up");
    // Sorting put the row that was added first at the end, so this is id 1.
    const Json& first = rows[2];
    // The sequence of the keys is checked, not just their presence; a JSON type that sorted its
    // keys would put action_type first.
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "trigger_phrase", "action_type", "target_language", "description",
                                              "enabled", "created_at"}));
    EXPECT_EQ(first["id"], 1);
    EXPECT_EQ(first["action_type"], "fixgrammar");
    EXPECT_EQ(first["target_language"], "");  // an absent language is stored as an empty text
    EXPECT_EQ(first["description"], "");
    EXPECT_EQ(first["enabled"], true);
    // The value depends on the clock, so only its type is checked.
    EXPECT_TRUE(first["created_at"].is_string());
    EXPECT_EQ(rows[0]["target_language"], "de");
    EXPECT_EQ(rows[0]["description"], "to German");
    EXPECT_EQ(rows[1]["action_type"], "MakeFormal");  // stored as received
    EXPECT_EQ(rows[1]["enabled"], false);
}

TEST_F(CustomCommands, ValidationRefusesBeforeTheDatabaseIsOpened) {
    // One character over the limit of 500; the trigger of 101 characters is likewise one over its
    // limit of 100.
    const std::string long_description(501, 'd');
    const std::vector<std::pair<Json, std::string>> cases = {
        {command("   ", "translate"), "Invalid parameter name: Trigger phrase cannot be empty"},
        {command(std::string(101, 't'), "translate"), "Invalid parameter name: Trigger phrase too long (max 100 characters)"},
        {command("x", "unknown_type"),
         "Invalid parameter name: Invalid action type 'unknown_type'. Valid types: translate, makeformal, makecasual, "
         "fixgrammar, makeshorter, makelonger, replyto, summarize, rewrite, explainthis"},
        {command("x", "translate", "klingon"),
         "Invalid parameter name: Invalid target language 'klingon'. Use ISO 639-1 codes (e.g., en, es, fr, de)."},
        {command("x", "translate", "en", long_description),
         "Invalid parameter name: Description too long (max 500 characters)"},
    };
    // The constructor created this file. With it gone, a command that opened the database would
    // give itself away by creating it again.
    fs::remove(db_file());
    for (const auto& [c, text] : cases) {
        EXPECT_EQ(error("add_custom_command", {{"command", c}}), text);
        Json with_id = c;
        // With an id present, the update cannot be refused for lacking one, so the same text must
        // come from the shared checks.
        with_id["id"] = 1;
        EXPECT_EQ(error("update_custom_command", {{"command", with_id}}), text);
    }
    EXPECT_FALSE(fs::exists(db_file())) << "a refused command must not open the database";
    // The checks trim and lower-case for themselves only: the values are stored as received.
    ASSERT_TRUE(initialize_database(app_).has_value());
    // The new database counts from 1 again.
    EXPECT_EQ(add(command("x", "TRANSLATE", " EN ")), 1);
    EXPECT_EQ(list()[0]["action_type"], "TRANSLATE");
    EXPECT_EQ(list()[0]["target_language"], " EN ");
}

TEST_F(CustomCommands, SqlOutcomesAreReplies) {
    add(command("tidy up", "fixgrammar"));
    // The values pass validation; the refusal is the database's own message about the unique
    // trigger, handed on as the reply.
    EXPECT_EQ(error("add_custom_command", {{"command", command("tidy up", "rewrite")}}),
              "UNIQUE constraint failed: custom_commands.trigger_phrase");
    EXPECT_EQ(list().size(), 1u);

    Json no_id = command("tidy", "rewrite");
    EXPECT_EQ(error("update_custom_command", {{"command", no_id}}), "Invalid parameter name: Missing command ID");

    Json changed = command("tidy", "rewrite", "fr", "shorter");
    changed["id"] = 1;
    // The id picks the row, so the trigger itself can be changed, here from "tidy up" to "tidy".
    EXPECT_EQ(ok("update_custom_command", {{"command", changed}}), Json(nullptr));
    Json row = list()[0];
    EXPECT_EQ(row["trigger_phrase"], "tidy");
    EXPECT_EQ(row["target_language"], "fr");

    EXPECT_EQ(ok("delete_custom_command", {{"id", 1}}), Json(nullptr));
    EXPECT_EQ(ok("delete_custom_command", {{"id", 1}}), Json(nullptr));  // no such row: still null
    // A trigger not used before would show up in the list if the update inserted a row instead of
    // changing one.
    changed["trigger_phrase"] = "ghost";
    EXPECT_EQ(ok("update_custom_command", {{"command", changed}}), Json(nullptr));  // deleted row: nothing changes
    EXPECT_EQ(list(), Json::array());
}

TEST_F(CustomCommands, ToggleFlipsTheSwitch) {
    auto id = add(command("tidy up", "fixgrammar"));
    // The reply is the state after the flip, so a command that was added enabled answers false.
    EXPECT_EQ(ok("toggle_custom_command", {{"id", id}}), false);
    EXPECT_EQ(list()[0]["enabled"], false);
    EXPECT_EQ(ok("toggle_custom_command", {{"id", id}}), true);
    EXPECT_EQ(list()[0]["enabled"], true);
    // The commands store a boolean, so a 7 has to be planted directly.
    sql("UPDATE custom_commands SET enabled = 7 WHERE id = 1");
    EXPECT_EQ(ok("toggle_custom_command", {{"id", id}}), true);  // anything but 1 counts as off
    // The toggle must read the row before it can flip it, so an unknown id is an error here,
    // unlike in update and delete.
    EXPECT_EQ(error("toggle_custom_command", {{"id", 99}}), "Query returned no rows");
}

TEST_F(CustomCommands, ArgumentErrorsComeFromTheDispatcher) {
    EXPECT_EQ(error("add_custom_command"),
              "invalid args `command` for command `add_custom_command`: command add_custom_command missing required key "
              "command");
    // A number sent as text is not converted.
    EXPECT_EQ(error("toggle_custom_command", {{"id", "1"}}),
              "invalid args `id` for command `toggle_custom_command`: invalid type: string \"1\", expected i64");
    // The object fails while it is being decoded, so the reply speaks of a missing field and not
    // of an invalid action type.
    EXPECT_EQ(error("add_custom_command", {{"command", {{"trigger_phrase", "x"}, {"enabled", true}}}}),
              "invalid args `command` for command `add_custom_command`: missing field `action_type`");
}

TEST_F(CustomCommands, AnUnreadableRowIsLeftOutOfTheListAndOfDetection) {
    add(command("tidy up", "fixgrammar"));
    // SQLite keeps a blob in a text column and a word in a numeric one, so each of the three
    // inserts succeeds and leaves one column of the wrong type.
    sql("INSERT INTO custom_commands (trigger_phrase, action_type, enabled) VALUES ('broken', X'00', 1)");
    sql("INSERT INTO custom_commands (trigger_phrase, action_type, enabled) VALUES (X'01', "
        "'rewrite', 1)");
    sql("INSERT INTO custom_commands (trigger_phrase, action_type, enabled) VALUES ('yes', "
        "'rewrite', 'yes')");
    Json listed = list();
    // A bad row is skipped without failing the whole list, so one damaged entry does not hide the
    // others.
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["trigger_phrase"], "tidy up");
    auto enabled = load_enabled_custom_commands(app_);
    ASSERT_TRUE(enabled.has_value());
    ASSERT_EQ(enabled->size(), 1u);
    EXPECT_EQ((*enabled)[0].trigger_phrase, "tidy up");
}

TEST_F(CustomCommands, DetectionUsesTheEnabledCommandsLongestFirst) {
    // Added in an order that is not by length, so the expected order of 14, 7 and 4 characters has
    // to come from the query.
    add(command("tidy", "makeshorter"));
    add(command("tidy up please", "translate", "es"));
    add(command("tidy up", "fixgrammar"));
    add(command("off", "rewrite", nullptr, nullptr, false));
    auto enabled = load_enabled_custom_commands(app_);
    ASSERT_TRUE(enabled.has_value());
    std::vector<std::string> triggers;
    for (const auto& c : *enabled) {
        triggers.push_back(c.trigger_phrase);
        EXPECT_TRUE(c.enabled);
    }
    EXPECT_EQ(triggers, (std::vector<std::string>{"tidy up please", "tidy up", "tidy"}));

    RecordingKeySender keys;
    // Case is ignored, and "Tidy Up" picks "tidy up" with Fix Grammar, not the shorter "tidy" with
    // its makeshorter action.
    auto tidy = detect_voice_command(keys, "Tidy Up", *enabled);
    EXPECT_EQ(tidy.command_name, "Fix Grammar");
    auto spanish = detect_voice_command(keys, "tidy up please", *enabled);
    // Compared as text, so key order and the explicit null count. The trigger is the whole input,
    // which leaves text_to_process empty.
    EXPECT_EQ(to_json_text(voice_command_result_to_json(spanish)),
              R"({"is_command":true,"command_name":"Translate","executed":false,"remaining_text":null,)"
              R"("ai_action":{"action_type":"Translate","text_to_process":"","target_language":"es"}})");
    // The disabled command was not loaded, so its trigger is ordinary dictated text.
    EXPECT_FALSE(detect_voice_command(keys, "off", *enabled).is_command);
    // Detection reports these actions without carrying them out, so no key press may have been
    // recorded.
    EXPECT_TRUE(keys.events.empty());
}

}  // namespace
}  // namespace zonvo::testing
