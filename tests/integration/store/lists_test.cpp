// The dictionary, snippet and history commands over a real encrypted database, routed through the
// command table as the front-end sends them.
#include <functional>

#include "store/custom_commands.h"
#include "store/database.h"
#include "store/dictionary.h"
#include "store/history.h"
#include "store/snippet_expansion.h"
#include "store/snippets.h"
#include "store_fixture.h"

namespace zonvo::testing {
namespace {

// Each test fills an encrypted database, sends a command by name and compares the JSON reply or
// the exact error text. The constructor creates the database through the app, and the tests then
// work on that one app object. Rows go in through the commands where the commands can write them,
// and through raw SQL where a test needs values of the wrong type, fixed times or bulk. The tests
// fix how rows are ordered, what a search matches and what a write to an unknown id replies. They
// also separate the lists that skip an unreadable row from those that fail because of one.
class ListsTest : public StoreTest {
  protected:
    ListsTest() {
        auto created = initialize_database(app_);
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow. The conditional reads error() only when creation failed,
        // since a successful result holds no error.
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().text);
    }
    // Every opening derives the key anew, so test data goes in on one connection.
    void sql_all(const std::vector<std::string>& statements) {
        auto db = open_app_database(app_);
        ASSERT_TRUE(db.has_value()) << db.error().text;
        for (const auto& statement : statements) {
            // A failed ASSERT leaves only this helper, not the test that called it. The remaining
            // statements are then skipped, and the test runs on with the rows inserted so far.
            auto done = db->execute(statement);
            ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().text;
        }
    }
    void sql(const std::string& statement) { sql_all({statement}); }
    std::vector<std::string> column(const Json& rows, const char* name) {
        std::vector<std::string> out;
        // The field must exist and hold text in every row. A null or a number makes
        // get<std::string>() throw, so this helper suits text columns only.
        for (const auto& row : rows) out.push_back(row[name].get<std::string>());
        return out;
    }
    Json add_word(const std::string& word, const std::string& category,
                  std::optional<std::string> pronunciation = std::nullopt) {
        Json entry = {{"word", word}, {"category", category}};
        // Without a pronunciation the key is left out of the entry altogether rather than sent as
        // null, so the tests cover the missing field.
        if (pronunciation) entry["pronunciation"] = *pronunciation;
        return ok("add_dictionary_entry", {{"entry", entry}});
    }
    Json add_snippet(const std::string& trigger, const std::string& output,
                     std::optional<std::string> description = std::nullopt) {
        Json snippet = {{"trigger", trigger}, {"output", output}};
        if (description) snippet["description"] = *description;
        return ok("add_snippet", {{"snippet", snippet}});
    }
    // Damages every page in the second half of the file. The tables were filled in turns, so
    // each has pages on both sides: reading any of them fails part-way, while the first page
    // (the schema) stays readable and the opening succeeds.
    void damage_second_half() {
        constexpr std::size_t kPage = 4096;
        // The division rounds down, and the file needs at least two pages: with one page, pages /
        // 2 is 0 and the schema page itself would be hit. With 40 pages the loop damages pages 20
        // to 39, and the first write lands at byte 20 * 4096 + 100 = 82020.
        const std::size_t pages = fs::file_size(db_file()) / kPage;
        // Opening for both reading and writing keeps the existing content; std::ios::out alone
        // would empty the file. The stream's destructor flushes the writes, so the damage is in
        // the file when the function returns.
        std::fstream f(db_file(), std::ios::in | std::ios::out | std::ios::binary);
        for (std::size_t page = pages / 2; page < pages; ++page) {
            f.seekp(static_cast<std::streamoff>(page * kPage + 100));
            f << std::string(64, 'X');
        }
    }
};

using Strings = std::vector<std::string>;

TEST_F(ListsTest, DictionaryOrdersByCategoryThenWordInByteOrder) {
    add_word("zeta", "General");
    add_word("Alpha", "People");
    add_word("beta", "General");
    // Category is the first sort key: sorted by word alone in byte order, "Alpha" would come
    // first, because capitals sort before small letters.
    EXPECT_EQ(column(ok("get_dictionary_entries"), "word"), (Strings{"beta", "zeta", "Alpha"}));
    EXPECT_EQ(ok("get_dictionary_categories"), Json::array({"General", "People"}));
    EXPECT_EQ(column(ok("get_dictionary_by_category", {{"category", "General"}}), "word"),
              (Strings{"beta", "zeta"}));
    // The category has to match exactly, with no case folding and no trimming. A category without
    // entries gives an empty array, not an error.
    EXPECT_EQ(ok("get_dictionary_by_category", {{"category", "general"}}), Json::array());
    EXPECT_EQ(ok("get_dictionary_by_category", {{"category", "General "}}), Json::array());
}

TEST_F(ListsTest, DictionaryEntriesRoundTripWithTheirExactShape) {
    Json id = add_word("Zonvo", "Names");
    ASSERT_TRUE(id.is_number_integer());
    Json rows = ok("get_dictionary_entries");
    ASSERT_EQ(rows.size(), 1u);
    const Json& row = rows[0];
    std::vector<std::string> keys;
    // The keys are compared in the order they are iterated, so the test fixes the field order of
    // the reply as well as the set of fields.
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Strings{"id", "word", "pronunciation", "category", "created_at"}));
    EXPECT_EQ(row["id"], id);
    EXPECT_EQ(row["pronunciation"], "") << "a missing pronunciation is stored as the empty text";
    EXPECT_TRUE(row["created_at"].is_string());
    EXPECT_EQ(ok("get_dictionary_categories"), Json::array({"Names"}));
    EXPECT_EQ(ok("get_dictionary_entries"),
              ok("get_dictionary_by_category", {{"category", "Names"}}));
}

TEST_F(ListsTest, DictionarySearchIsSqliteLikeOnThreeColumns) {
    add_word("acme corp", "Companies");
    add_word("abc", "Letters", "ay bee see");
    add_word("\u00e9t\u00e9", "French");
    add_word("Zeta", "Greek", "zay-ta");
    struct Case {
        const char* query;
        Strings words;
    } cases[] = {
        {"", {"Zeta", "abc", "acme corp", "\u00e9t\u00e9"}},
        {"%", {"Zeta", "abc", "acme corp", "\u00e9t\u00e9"}},
        {"ACME", {"acme corp"}},
        {"a_c", {"abc"}},
        {"\u00c9", {}},
        {"bee", {"abc"}},
        {"GREEK", {"Zeta"}},
        {"' OR 1=1 --", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(column(ok("search_dictionary", {{"query", c.query}}), "word"), c.words)
            << c.query;
    }
}

TEST_F(ListsTest, DictionaryWritesKeepTheirSqlBehaviour) {
    Json id = add_word("Word", "General", "wurd");
    // The reply carries SQLite's own message. Uniqueness is case-sensitive, so "word" can be added
    // next to "Word" just below.
    EXPECT_EQ(error("add_dictionary_entry", {{"entry", {{"word", "Word"}, {"category", "x"}}}}),
              "UNIQUE constraint failed: dictionary.word");
    add_word("word", "General");
    EXPECT_EQ(ok("get_dictionary_entries").size(), 2u);

    EXPECT_EQ(error("update_dictionary_entry", {{"entry", {{"word", "W"}, {"category", "c"}}}}),
              "Invalid parameter name: Missing entry ID");
    // An update that matches no row is a success with a null reply. Only an entry without any id
    // is refused.
    EXPECT_EQ(
        ok("update_dictionary_entry", {{"entry", {{"id", 999}, {"word", "W"}, {"category", "c"}}}}),
        nullptr);
    // The entry had the pronunciation "wurd". An update replaces the whole entry, so a field the
    // caller leaves out is lost rather than kept.
    EXPECT_EQ(ok("update_dictionary_entry",
                 {{"entry", {{"id", id}, {"word", "Werd"}, {"category", "Renamed"}}}}),
              nullptr);
    Json renamed = ok("get_dictionary_by_category", {{"category", "Renamed"}});
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]["pronunciation"], "")
        << "an update without pronunciation stores the empty text";
    // The row is called "Werd" by now and "word" belongs to the second entry, so the rename
    // collides and must leave both rows as they were.
    EXPECT_EQ(error("update_dictionary_entry",
                    {{"entry", {{"id", id}, {"word", "word"}, {"category", "c"}}}}),
              "UNIQUE constraint failed: dictionary.word");

    EXPECT_EQ(ok("delete_dictionary_entry", {{"id", 12345}}), nullptr);
    EXPECT_EQ(ok("delete_dictionary_entry", {{"id", id}}), nullptr);
    EXPECT_EQ(column(ok("get_dictionary_entries"), "word"), (Strings{"word"}));
    // A missing field is refused while the arguments are parsed, and the message names the
    // argument, the command and the field.
    EXPECT_EQ(error("add_dictionary_entry", {{"entry", {{"word", "x"}}}}),
              "invalid args `entry` for command `add_dictionary_entry`: missing field `category`");
}

TEST_F(ListsTest, UnreadableRowsAreLeftOutOfLists) {
    add_word("good", "General");
    // Raw SQL is needed because the command takes the category as text. Neither NULL nor a blob
    // can be read as text, so both rows have to drop out of the entries and the categories without
    // failing the list.
    sql_all({"INSERT INTO dictionary (word, category) VALUES ('no category', NULL)",
             "INSERT INTO dictionary (word, category) VALUES ('blob category', x'00')"});
    add_snippet("fine", "ok");
    sql("INSERT INTO snippets (trigger, output) VALUES ('blob output', x'01')");
    EXPECT_EQ(column(ok("get_dictionary_entries"), "word"), (Strings{"good"}));
    EXPECT_EQ(ok("get_dictionary_categories"), Json::array({"General"}));
    EXPECT_EQ(column(ok("get_snippets"), "trigger"), (Strings{"fine"}));
}

TEST_F(ListsTest, AListThatFailsPartWayRepliesTheErrorNotAShortList) {
    const std::string filler(300, 'f');
    std::vector<std::string> rows;
    // Inserting in turns spreads the three tables over the whole file. Each table gets 60 rows
    // with 300 bytes of filler, 18000 bytes in all, which needs at least five pages of 4096 bytes.
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back("INSERT INTO dictionary (word, category) VALUES ('w" + n + filler +
                       "', 'General')");
        rows.push_back("INSERT INTO snippets (trigger, output) VALUES ('t" + n + "', '" + filler +
                       "')");
        rows.push_back("INSERT INTO history (raw_text, processed_text) VALUES ('r" + n + "', '" +
                       filler + "')");
    }
    sql_all(rows);
    damage_second_half();
    for (const char* name : {"get_dictionary_entries", "get_snippets", "get_history_entries"}) {
        // A limit of -1 lifts the default of 50, so the history read has to go through all 60 rows
        // and cannot stop before it meets a damaged page.
        Reply reply = call(name, name == std::string("get_history_entries") ? Json{{"limit", -1}}
                                                                            : Json::object());
        EXPECT_FALSE(reply.ok) << name << " replied a list of " << reply.value.size();
    }
    App& app = app_;
    EXPECT_FALSE(load_dictionary(app).has_value());
    EXPECT_FALSE(load_snippets(app).has_value());
    // "t1" is a stored trigger, so a readable table would have replaced it with the filler. When
    // the snippets cannot be loaded, the text comes back unchanged.
    EXPECT_EQ(expand_snippets(app, "t1 here").text, "t1 here") << "expansion never fails";
}

TEST_F(ListsTest, SnippetsListSearchAndWrites) {
    Json id = add_snippet("sig", "Best, Ann", "signature");
    add_snippet("Sig", "BEST");
    add_snippet("addr", "12 Main St");
    // Byte order puts "Sig" before "addr" and "sig" last. The two spellings are separate triggers,
    // since uniqueness is case-sensitive here too.
    EXPECT_EQ(column(ok("get_snippets"), "trigger"), (Strings{"Sig", "addr", "sig"}));
    EXPECT_EQ(error("add_snippet", {{"snippet", {{"trigger", "sig"}, {"output", "x"}}}}),
              "UNIQUE constraint failed: snippets.trigger");
    // Only the description of the first snippet contains this word, which shows that descriptions
    // are searched and that case is ignored. For the same reason "Sig" below finds both spellings.
    Json rows = ok("search_snippets", {{"query", "SIGNATURE"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(ok("search_snippets", {{"query", "Sig"}}).size(), 2u);
    EXPECT_EQ(ok("search_snippets", {{"query", ""}}).size(), 3u);
    EXPECT_EQ(ok("search_snippets", {{"query", "%"}}).size(), 3u);
    EXPECT_EQ(ok("search_snippets", {{"query", "_"}}).size(), 3u);
    EXPECT_EQ(ok("search_snippets", {{"query", "Main St"}}).size(), 1u);
    // This snippet was added without a description, which reads back as empty text and not as
    // null.
    EXPECT_EQ(column(ok("search_snippets", {{"query", "addr"}}), "description"), (Strings{""}));

    EXPECT_EQ(error("update_snippet", {{"snippet", {{"trigger", "x"}, {"output", "y"}}}}),
              "Invalid parameter name: Missing snippet ID");
    EXPECT_EQ(
        ok("update_snippet", {{"snippet", {{"id", 4242}, {"trigger", "x"}, {"output", "y"}}}}),
        nullptr);
    EXPECT_EQ(ok("update_snippet",
                 {{"snippet", {{"id", id}, {"trigger", "signoff"}, {"output", "Cheers"}}}}),
              nullptr);
    EXPECT_EQ(column(ok("get_snippets"), "trigger"), (Strings{"Sig", "addr", "signoff"}));
    EXPECT_EQ(ok("delete_snippet", {{"id", 4242}}), nullptr);
    EXPECT_EQ(ok("delete_snippet", {{"id", id}}), nullptr);
    EXPECT_EQ(ok("get_snippets").size(), 2u);
}

TEST_F(ListsTest, ExpansionReadsTheTableAnewEachTime) {
    EXPECT_EQ(expand_snippets(app_, "omw now").text, "omw now");
    add_snippet("omw", "on my way");
    add_snippet("OMW now", "leaving");
    // Triggers match in any case, and "OMW now" has to win over the shorter "omw" where both fit.
    // Replacing "omw" first would give "on my way now, on my way".
    auto result = expand_snippets(app_, "omw now, OMW");
    EXPECT_EQ(result.text, "leaving, on my way");
    EXPECT_TRUE(result.expanded);
}

TEST_F(ListsTest, HistoryIsNewestFirstWithItsLimits) {
    std::vector<std::string> rows;
    for (int i = 1; i <= 60; ++i) {
        char stamp[32];
        // Row i gets minute i - 1, so r1 is at 10:00 and r60 at 10:59. Distinct times leave no
        // ties in the newest-first order, and 60 rows are the most that fit valid minutes of one
        // hour.
        std::snprintf(stamp, sizeof stamp, "2024-01-01 10:%02d:00", i - 1);
        rows.push_back(
            "INSERT INTO history (raw_text, processed_text, context, duration_ms, created_at) "
            "VALUES ('r" +
            std::to_string(i) + "', 'p', 'Chat', " + std::to_string(i) + ", '" + stamp + "')");
    }
    sql_all(rows);
    Json page = ok("get_history_entries");
    ASSERT_EQ(page.size(), 50u) << "the default limit";
    EXPECT_EQ(page[0]["raw_text"], "r60");
    // Fifty rows counted down from r60 end at r11.
    EXPECT_EQ(page[49]["raw_text"], "r11");
    // A null limit counts as not given, while 0 really means no rows. A negative limit means no
    // limit, as in SQLite, and a fraction is refused instead of rounded.
    EXPECT_EQ(ok("get_history_entries", {{"limit", nullptr}}).size(), 50u);
    EXPECT_EQ(ok("get_history_entries", {{"limit", 0}}), Json::array());
    EXPECT_EQ(ok("get_history_entries", {{"limit", 3}}).size(), 3u);
    EXPECT_EQ(ok("get_history_entries", {{"limit", -1}}).size(), 60u);
    EXPECT_EQ(error("get_history_entries", {{"limit", 1.5}}),
              "invalid args `limit` for command `get_history_entries`: invalid type: floating "
              "point `1.5`, "
              "expected i64");
}

TEST_F(ListsTest, HistoryInsertFillsDefaultsAndIgnoresIdAndTime) {
    // The caller's id and created_at are accepted but not stored: the database assigns the id, and
    // the time must not be "old".
    Json id = ok(
        "add_history_entry",
        {{"entry",
          {{"id", 999}, {"raw_text", "raw"}, {"processed_text", "done"}, {"created_at", "old"}}}});
    ASSERT_TRUE(id.is_number_integer());
    EXPECT_NE(id, 999);
    Json rows = ok("get_history_entries");
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Strings{"id", "raw_text", "processed_text", "context", "duration_ms",
                             "created_at"}));
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(rows[0]["context"], "");
    EXPECT_EQ(rows[0]["duration_ms"], 0);
    EXPECT_NE(rows[0]["created_at"], "old");

    // This calls the insert function directly instead of the command. Its id is the highest so far
    // and serves as the mark for the last check.
    auto pipeline_id =
        insert_history(app_, HistoryEntry{std::nullopt, "r", "p", "AIChat", 1234, std::nullopt});
    ASSERT_TRUE(pipeline_id.has_value());
    EXPECT_EQ(ok("delete_history_entry", {{"id", 777777}}), nullptr);
    EXPECT_EQ(ok("clear_history"), nullptr);
    EXPECT_EQ(ok("get_history_entries"), Json::array());
    Json next = ok("add_history_entry", {{"entry", {{"raw_text", "a"}, {"processed_text", "b"}}}});
    // The table was just emptied. A plain SQLite rowid would start again at 1 there, so a larger
    // id shows that deleted ids are not handed out again.
    EXPECT_GT(next.get<std::int64_t>(), *pipeline_id) << "ids continue above the highest ever used";
}

TEST_F(ListsTest, AHistoryRowOfAnotherTypeFailsTheListNamingTheColumn) {
    // SQLite keeps 'long' as text because it cannot be converted to a number. Unlike the
    // dictionary and snippets, history does not skip such a row: the whole list fails. The index
    // counts from 0, so duration_ms, the fifth field, is 4.
    sql("INSERT INTO history (raw_text, processed_text, duration_ms) VALUES ('r', 'p', 'long')");
    EXPECT_EQ(error("get_history_entries"),
              "Invalid column type Text at index: 4, name: duration_ms");
}

TEST_F(ListsTest, AnUnopenableDatabaseIsAnErrorNotAnEmptyList) {
    // The lock comes after the fixture has created the database; locked earlier, the setup itself
    // could not get the key.
    credentials_->set_locked(true);
    const std::string locked =
        "Invalid parameter name: Failed to retrieve credential: The keyring is locked";
    for (const char* name : {"get_history_entries", "get_snippets", "get_dictionary_entries",
                             "get_dictionary_categories", "clear_history"}) {
        EXPECT_EQ(error(name), locked) << name;
    }
    EXPECT_EQ(error("update_snippet", {{"snippet", {{"trigger", "x"}, {"output", "y"}}}}), locked)
        << "the missing id is looked at only after opening";
}

TEST_F(ListsTest, CustomCommandRowsReadEnabledOnlyAsOneAndSkipUnreadableRows) {
    // Only the integer 1 reads as enabled. 2 and 0 give a disabled command, while 'yes' and NULL
    // make the row unreadable, so "d" and "e" must be missing from the result.
    sql_all(
        {"INSERT INTO custom_commands (trigger_phrase, action_type, enabled) "
         "VALUES ('a', 'translate', 1)",
         "INSERT INTO custom_commands (trigger_phrase, action_type, enabled) "
         "VALUES ('b', 'rewrite', 2)",
         "INSERT INTO custom_commands (trigger_phrase, action_type, target_language, enabled) "
         "VALUES ('c', 'rewrite', '', 0)",
         "INSERT INTO custom_commands (trigger_phrase, action_type, enabled) "
         "VALUES ('d', 'rewrite', 'yes')",
         "INSERT INTO custom_commands (trigger_phrase, action_type, enabled) "
         "VALUES ('e', 'rewrite', NULL)"});
    auto db = open_app_database(app_);
    ASSERT_TRUE(db.has_value());
    auto stmt = db->prepare(
        "SELECT id, trigger_phrase, action_type, target_language, description, enabled, created_at "
        "FROM "
        "custom_commands ORDER BY trigger_phrase");
    ASSERT_TRUE(stmt.has_value());
    std::vector<std::pair<std::string, bool>> read;
    // An error while stepping ends the loop just as the last row does; the comparison after the
    // loop would catch a list cut short.
    while (stmt->step().value_or(false)) {
        if (auto command = read_custom_command_row(*stmt)) {
            read.emplace_back(command->trigger_phrase, command->enabled);
            // An empty language stays an empty text, while the NULL of row "a" becomes no value at
            // all.
            if (command->trigger_phrase == "c") {
                EXPECT_EQ(command->target_language, "");
            }
            if (command->trigger_phrase == "a") {
                EXPECT_FALSE(command->target_language.has_value());
                Json json = *command;
                // The first 60 characters fix the order of the leading fields and stop inside the
                // name of the fourth, well before created_at, whose value differs from run to run.
                EXPECT_EQ(json.dump().substr(0, 60),
                          R"({"id":1,"trigger_phrase":"a","action_type":"translate","targ)");
            }
        }
    }
    EXPECT_EQ(read,
              (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}, {"c", false}}));
}

}  // namespace
}  // namespace zonvo::testing
