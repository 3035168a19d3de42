// Export and import through the command table over a real encrypted database.
#include "store/export_import.h"

#include <functional>
#include <regex>

#include "import_messages.h"
#include "shell/bridge_hub.h"
#include "store/database.h"
#include "store_fixture.h"

namespace zonvo::testing {
namespace {

// Exercises the export_all_data and import_data commands against a database that the fixture opens
// afresh for each test. Small helpers build a backup document, the settings inside it and the
// result object an import should answer with, so a test mostly states what goes in and what is
// counted. After a command, a test reads the effects back by other routes: the listing commands,
// the settings store, the in-memory app state and, once, the settings file. Refusal tests compare
// the error text, in several cases down to the column, then check that no rows were left behind.
// One helper goes through the bridge instead, for messages of a hundred megabytes and more.
class ExportImportTest : public StoreTest {
  protected:
    // Gives the text "none" when no hotkey is stored, so a test can tell "not written" from any
    // imported value with one comparison.
    Json stored_hotkey() {
        auto hotkey = (*settings_store(app_))->get("hotkey");
        return hotkey ? *hotkey : Json("none");
    }
    // GoogleTest builds a new fixture object per test, so the schema is in place before each body
    // runs. The check is an EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    ExportImportTest() {
        auto created = initialize_database(app_);
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().text);
    }
    // Sends a page's message through the bridge as a window's request arrives, the text let go
    // once the bridge has read it, and waits for the reply.
    Reply through_bridge(std::string message) {
        // Declared before the hub so that it is destroyed after it: the reply callback holds a
        // reference to this promise.
        std::promise<std::string> replied;
        BridgeHub hub(app_, [&](CommandRequest request) {
            return dispatch_command(app_, command_table(), std::move(request));
        });
        EXPECT_TRUE(hub.invoke(PageRef{"main", Door::Test}, message,
                               [&](std::string reply) { replied.set_value(std::move(reply)); }));
        // Swapping with a temporary frees the buffer at the end of this statement, where clear()
        // would keep its capacity. With messages of over 100 MB the spare copy would count.
        std::string().swap(message);
        // Taking the future after the call loses nothing: a reply that has already come is kept in
        // the promise's shared state.
        auto reply = replied.get_future();
        // The bound turns a lost reply into a test failure instead of a hang. The caller then gets
        // a default Reply.
        if (reply.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        // The reply is an envelope: "ok" says which of the other two keys to read, "value" on
        // success or "error" as text on refusal.
        Json parsed = Json::parse(reply.get());
        Reply out;
        out.ok = parsed["ok"].get<bool>();
        if (out.ok)
            out.value = parsed["value"];
        else
            out.error = parsed["error"].get<std::string>();
        return out;
    }
    // For imports that should succeed. The text is indented by two spaces and so spans many lines;
    // tests that expect an exact column build compact text themselves.
    Json import(const Json& document, bool include_settings) {
        return ok("import_data",
                  {{"jsonData", document.dump(2)}, {"includeSettings", include_settings}});
    }
    // The object import_data answers with. A row counts as skipped when its word or trigger is
    // already there, and also when the table is full.
    static Json result(int dict_in, int dict_skip, int snip_in, int snip_skip, bool settings) {
        Json out = Json::object();
        out["dictionary_imported"] = dict_in;
        out["dictionary_skipped"] = dict_skip;
        out["snippets_imported"] = snip_in;
        out["snippets_skipped"] = snip_skip;
        out["settings_imported"] = settings;
        return out;
    }
    // The parts are passed in unchecked, so a test can put a wrong value in one of them and keep
    // the rest of the document valid.
    static Json document(Json settings, Json dictionary, Json snippets) {
        Json out = Json::object();
        out["version"] = "1.0";
        out["exported_at"] = "2024-01-01T00:00:00+00:00";
        out["settings"] = std::move(settings);
        out["dictionary"] = std::move(dictionary);
        out["snippets"] = std::move(snippets);
        return out;
    }
    // Each value differs from the default an empty export shows (push to talk, the three switches
    // on), so an applied import is visible in every field. The mode is a parameter so that a test
    // can pass one the import refuses.
    static Json settings(const std::string& mode = "VoiceActivated") {
        Json out = Json::object();
        out["hotkey"] = "Ctrl+Shift+D";
        out["llm_processing"] = false;
        out["command_mode"] = false;
        out["recording_mode"] = mode;
        out["smart_formatting"] = false;
        return out;
    }
};

TEST_F(ExportImportTest, AnEmptyExportHasTheDocumentShape) {
    std::string text = ok("export_all_data").get<std::string>();
    // Pins the layout as well as the content: two-space indentation, empty lists kept on one line,
    // and the closing brace as the last character, with no newline after it.
    EXPECT_NE(text.find("\"dictionary\": [],\n  \"snippets\": []\n}"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    Json doc = Json::parse(text);
    // Iterating gives the keys in document order, which is part of the format here; sorted by
    // name, "dictionary" would come first.
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "exported_at", "settings", "dictionary",
                                              "snippets"}));
    EXPECT_EQ(doc["version"], "1.0");
    // The fraction may be absent or have three, six or nine digits, and UTC must be written as
    // +00:00, so a time ending in Z would fail.
    EXPECT_TRUE(std::regex_match(
        doc["exported_at"].get<std::string>(),
        std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << doc["exported_at"];
    // The defaults of a fresh install. The hotkey is filled in by the export, as none is stored at
    // this point.
    EXPECT_EQ(doc["settings"],
              Json::parse(
                  R"({"hotkey":"CommandOrControl+`","llm_processing":true,)"
                  R"("command_mode":true,"recording_mode":"PushToTalk","smart_formatting":true})"));
    // The document exported with no hotkey stored imports without error.
    EXPECT_EQ(ok("import_data", {{"jsonData", text}, {"includeSettings", true}}),
              result(0, 0, 0, 0, true));
}

TEST_F(ExportImportTest, ExportCarriesTheSettingsAndEntriesInOrder) {
    (*settings_store(app_))->set("hotkey", "Alt+Space");
    // The export takes the hotkey from the settings store but the mode and the switches from the
    // app state, so the test sets each in its own place.
    app_.state().recording_mode.set(RecordingMode::Toggle);
    app_.state().llm_processing.set(false);
    // "zeta" goes in before "Alpha" so that insertion order and alphabetical order differ; the
    // checks on rows 0 and 1 below would fail if the export sorted by word.
    ok("add_dictionary_entry", {{"entry", {{"word", "zeta"}, {"category", "General"}}}});
    ok("add_dictionary_entry",
       {{"entry", {{"word", "Alpha"}, {"category", "People"}, {"pronunciation", "al fa"}}}});
    ok("add_snippet", {{"snippet", {{"trigger", "sig"}, {"output", "Best"}}}});
    Json doc = Json::parse(ok("export_all_data").get<std::string>());
    EXPECT_EQ(doc["settings"]["hotkey"], "Alt+Space");
    EXPECT_EQ(doc["settings"]["recording_mode"], "Toggle");
    EXPECT_EQ(doc["settings"]["llm_processing"], false);
    ASSERT_EQ(doc["dictionary"].size(), 2u);
    EXPECT_EQ(doc["dictionary"][0]["word"], "zeta");
    EXPECT_EQ(doc["dictionary"][1]["pronunciation"], "al fa");
    // The snippet was added without a description, and the export writes that as empty text.
    EXPECT_EQ(doc["snippets"][0]["description"], "");

    // A stored hotkey that is not text is exported as the default.
    auto store = settings_store(app_);
    ASSERT_TRUE(store.has_value());
    (*store)->set("hotkey", 5);
    EXPECT_EQ(Json::parse(ok("export_all_data").get<std::string>())["settings"]["hotkey"],
              "CommandOrControl+`");
}

TEST_F(ExportImportTest, ImportInsertsCountsSkipsAndAppliesSettingsOnlyWhenAsked) {
    // Two entries share the word "one" in different categories, which shows that the word alone
    // decides what is a duplicate. The third carries an id and a creation time of its own, to show
    // that neither is taken over.
    Json doc = document(
        settings(),
        Json::array({{{"word", "one"}, {"category", "A"}},
                     {{"word", "one"}, {"category", "B"}},
                     {{"id", 77}, {"word", "two"}, {"category", "A"}, {"created_at", "long ago"}}}),
        Json::array({{{"trigger", "t"}, {"output", "o"}}}));
    // Of three entries, "one" and "two" go in and the second "one" is skipped, even though its
    // twin came from the same document: 2 in, 1 skipped.
    EXPECT_EQ(import(doc, false), result(2, 1, 1, 0, false));
    EXPECT_EQ(stored_hotkey(), "none") << "settings are not written when not asked";
    EXPECT_EQ(app_.state().recording_mode.get(), RecordingMode::PushToTalk);
    Json rows = ok("get_dictionary_entries");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1]["id"], 77) << "rows get new ids";
    EXPECT_NE(rows[1]["created_at"], "long ago");

    // All three words and the trigger are present now, so nothing is inserted. The settings are
    // still applied: that does not depend on any row going in.
    EXPECT_EQ(import(doc, true), result(0, 3, 0, 1, true)) << "a second import skips everything";
    EXPECT_EQ(stored_hotkey(), "Ctrl+Shift+D");
    AppState& s = app_.state();
    EXPECT_EQ(s.recording_mode.get(), RecordingMode::VoiceActivated);
    EXPECT_FALSE(s.llm_processing.get());
    EXPECT_FALSE(s.command_mode.get());
    EXPECT_FALSE(s.smart_formatting.get());
    // The app state could be right while nothing reached the disk, so the file is read as well.
    std::ifstream in(data_dir() / "settings.json");
    Json file = Json::parse(in);
    EXPECT_EQ(file["recording_mode"], "VoiceActivated");
    EXPECT_EQ(file["command_mode"], false);
}

TEST_F(ExportImportTest, ARefusedDocumentWritesNothing) {
    // The accepted names are case-sensitive: "Toggle" is a mode, "toggle" is not. The one entry is
    // valid, so an empty table at the end shows that the mode was checked before any row was kept.
    Json doc = document(settings("toggle"), Json::array({{{"word", "w"}, {"category", "c"}}}),
                        Json::array());
    // The mode is checked even though the settings are not asked for, so a document with a bad one
    // is refused as a whole.
    EXPECT_EQ(error("import_data", {{"jsonData", doc.dump()}, {"includeSettings", false}}),
              "Invalid recording mode: toggle");
    // Compares just the 21 characters of the prefix, leaving the parser's own wording open.
    EXPECT_EQ(error("import_data", {{"jsonData", "{"}, {"includeSettings", false}}).substr(0, 21),
              "Invalid import file: ");
    // A missing includeSettings is an error of its own and does not fall back to false.
    EXPECT_EQ(error("import_data", {{"jsonData", doc.dump()}}),
              "invalid args `includeSettings` for command `import_data`: command import_data "
              "missing required key "
              "includeSettings");
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
}

TEST_F(ExportImportTest, AnUnopenableDatabaseFailsTheImportAndTheExport) {
    // Opening the database needs a credential from the keyring, so locking the keyring makes the
    // open fail while the document itself is valid.
    credentials_->set_locked(true);
    Json doc =
        document(settings(), Json::array({{{"word", "w"}, {"category", "c"}}}), Json::array());
    const std::string locked =
        "Invalid parameter name: Failed to retrieve credential: The keyring is locked";
    // Settings are asked for here so that the last check means something: had they been applied
    // before the database was opened, the hotkey would have been stored despite the failure.
    EXPECT_EQ(error("import_data", {{"jsonData", doc.dump()}, {"includeSettings", true}}), locked);
    EXPECT_EQ(error("export_all_data"), locked);
    // Unlocked again because the listing below has to open the database.
    credentials_->set_locked(false);
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
    EXPECT_EQ(stored_hotkey(), "none") << "no setting was applied";
}

TEST_F(ExportImportTest, NestingBeyondTheLimitIsRefusedWithTheReadersWords) {
    // The document that once took the process down: 100,000 levels inside the dictionary.
    std::string text = document(settings(), Json::array(), Json::array()).dump();
    const std::string at = R"("dictionary":[)";
    text.insert(text.find(at) + at.size(),
                std::string(100000, '[') + std::string(100000, ']') + ",");
    // The document and the dictionary are two of the 256 levels.
    const auto column = text.find(at) + at.size() + 255;
    EXPECT_EQ(error("import_data", {{"jsonData", text}, {"includeSettings", true}}),
              "Invalid import file: parse error at line 1, column " + std::to_string(column) +
                  ": nesting deeper than 256 levels");
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
    EXPECT_EQ(stored_hotkey(), "none");
}

// A text that is no backup is refused at its first token that does not fit, whatever follows it,
// broken or not.
TEST_F(ExportImportTest, ADocumentIsRefusedAtItsFirstWrongTokenWhateverFollows) {
    // The first entry is valid and the second breaks off right after a number where text belongs.
    // The comma ends the number, so the token reads as 7 whatever tail is added.
    const std::string head = R"({"version":"1.0","exported_at":"x","settings":)" +
                             settings().dump() +
                             R"(,"dictionary":[{"word":"w","category":"c"},{"word":7,)";
    // The comma is the last character and sits at column head.size(), so the 7 before it is at
    // head.size() - 1.
    const std::string refusal =
        "Invalid import file: invalid type: integer `7`, expected a string at line 1 column " +
        std::to_string(head.size() - 1);
    // The three tails are a text cut short, plain garbage and control bytes. The refusal must be
    // the same for each, which shows that the reader stops at the 7 and does not report a later
    // syntax error first.
    for (const std::string tail : {"", " ]]] no JSON at all, \"unterminated", "\x01 \x02"}) {
        EXPECT_EQ(error("import_data", {{"jsonData", head + tail}, {"includeSettings", true}}),
                  refusal)
            << tail;
    }
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
}

// Documents as large as the import takes, of what no backup holds: each is refused at its first
// token that does not fit, in the reader's words, and one a byte over the limit from its length
// alone. bench_import gives the memory and time each takes.
TEST_F(ExportImportTest, TheLargestHostileDocumentsAreRefusedInTheReadersWords) {
    constexpr std::size_t kBytes = 120'000'000;
    // What is left for the dictionary value once the fixed text around it is taken off the total.
    // The long string case needs it to predict the length in its message.
    const std::size_t dictionary_bytes = kBytes - kImportHead.size() - kImportTail.size();
    // Columns count from one, so the dictionary value starts one past the head. Its first entry is
    // one further, after the opening bracket.
    const std::string list_at = " at line 1 column " + std::to_string(kImportHead.size() + 1);
    const std::string first_entry_at =
        " at line 1 column " + std::to_string(kImportHead.size() + 2);
    // The returned lambda keeps just a view of the unit. That holds because each unit passed below
    // is a string literal, which lives as long as the program.
    auto repeated = [](std::string_view unit) {
        return [unit](std::string& out, std::size_t bytes) { append_repeated(out, bytes, unit); };
    };
    // One document: its total size in bytes, the function that fills the dictionary up to that
    // size, and the exact error expected.
    struct Case {
        const char* name;
        std::size_t bytes;
        std::function<void(std::string&, std::size_t)> dictionary;
        std::string refusal;
    } cases[] = {
        {"zeros", kBytes, repeated("0"),
         "Invalid import file: invalid type: integer `0`, expected struct DictionaryEntry" +
             first_entry_at},
        {"empty records", kBytes, repeated("{}"),
         "Invalid import file: missing field `word`" + first_entry_at},
        {"one string", kBytes, append_one_string,
         "Invalid import file: invalid type: string \"" + std::string(64, 'x') + "\"... (" +
             std::to_string(dictionary_bytes - 2) + " bytes), expected a sequence" + list_at},
        {"a byte over the limit", kMaxImportBytes + 1, repeated("{}"),
         "Import file too large: " + std::to_string(kMaxImportBytes + 1) + " bytes (max " +
             std::to_string(kMaxImportBytes) + " bytes)"},
    };
    for (auto& c : cases) {
        // The message is passed as a temporary, so the helper owns it and can release it early;
        // neither the text nor a parsed copy is kept from one case to the next.
        Reply reply = through_bridge(import_message(c.bytes, c.dictionary));
        EXPECT_FALSE(reply.ok) << c.name;
        EXPECT_EQ(reply.error, c.refusal) << c.name;
    }
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
    EXPECT_EQ(stored_hotkey(), "none");
}

TEST_F(ExportImportTest, AByteOrderMarkIsSkipped) {
    // One entry and one snippet, so the counts show that the content behind the mark was read in
    // full.
    Json doc = document(settings(), Json::array({{{"word", "Zonvo"}, {"category", "Product"}}}),
                        Json::array({{{"trigger", "sig"}, {"output", "Best, Z."}}}));
    EXPECT_EQ(
        ok("import_data", {{"jsonData", "\xEF\xBB\xBF" + doc.dump(2)}, {"includeSettings", true}}),
        result(1, 0, 1, 0, true));
    EXPECT_EQ(ok("get_dictionary_entries")[0]["word"], "Zonvo");
    EXPECT_EQ(stored_hotkey(), "Ctrl+Shift+D");
    // A mark anywhere else is no blank.
    EXPECT_EQ(error("import_data",
                    {{"jsonData", "\n\xEF\xBB\xBF" + doc.dump()}, {"includeSettings", true}})
                  .substr(0, 21),
              "Invalid import file: ");
}

// Each field at its limit can be added and comes back from a backup; one character more is refused
// by the command with the import's own text, so nothing stored ever makes a backup unrestorable.
TEST_F(ExportImportTest, EverythingAddedAtTheLimitsComesBackFromABackup) {
    // Shows that limits count characters and not bytes: a word of 500 of these is 1500 bytes long
    // and must still be accepted.
    const std::string three = "\xE2\x82\xAC";  // one character of three bytes
    auto text = [&](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += three;
        return out;
    };
    struct Field {
        const char* command;  // the add command; the update is "update_" + the rest
        const char* argument;
        const char* name;
        std::size_t limit;
        const char* refusal;
    } fields[] = {
        {"add_dictionary_entry", "entry", "word", 500, "Dictionary word too long (max 500 chars)"},
        {"add_dictionary_entry", "entry", "pronunciation", 500,
         "Dictionary pronunciation too long (max 500 chars)"},
        {"add_dictionary_entry", "entry", "category", 100,
         "Dictionary category too long (max 100 chars)"},
        {"add_snippet", "snippet", "trigger", 100, "Snippet trigger too long (max 100 chars)"},
        {"add_snippet", "snippet", "output", 10000, "Snippet output too long (max 10000 chars)"},
        {"add_snippet", "snippet", "description", 500,
         "Snippet description too long (max 500 chars)"},
    };
    // Gives each record its own key, k0 to k5, so that no add is refused as a duplicate of an
    // earlier one. When the field under test is the word or the trigger itself, the long text
    // replaces the key.
    int n = 0;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        const bool dictionary = std::string(f.argument) == "entry";
        const std::string key = "k" + std::to_string(n++);
        Json record = dictionary ? Json{{"word", key}, {"category", "c"}}
                                 : Json{{"trigger", key}, {"output", "o"}};
        // The too-long value goes first: the add is refused and stores nothing, so the same record
        // can then be added at exactly the limit.
        record[f.name] = text(f.limit + 1);
        EXPECT_EQ(error(f.command, {{f.argument, record}}), f.refusal);
        record[f.name] = text(f.limit);
        Json id = ok(f.command, {{f.argument, record}});
        // The update finds its row by the id that the add returned.
        record["id"] = id;
        record[f.name] = text(f.limit + 1);
        // Skips the four characters of "add_": "add_snippet" becomes "update_snippet".
        const std::string update = std::string("update_") + (f.command + 4);
        EXPECT_EQ(error(update, {{f.argument, record}}), f.refusal);
        record[f.name] = text(f.limit);
        EXPECT_EQ(ok(update, {{f.argument, record}}), nullptr);
    }

    // Taken before the rows are deleted, as the reference for what the restore must bring back.
    const Json dictionary = ok("get_dictionary_entries");
    const Json snippets = ok("get_snippets");
    const std::string backup = ok("export_all_data").get<std::string>();
    for (const auto& e : dictionary) ok("delete_dictionary_entry", {{"id", e["id"]}});
    for (const auto& s : snippets) ok("delete_snippet", {{"id", s["id"]}});
    // Three of the six fields belong to entries and three to snippets, and each left one row
    // behind.
    EXPECT_EQ(ok("import_data", {{"jsonData", backup}, {"includeSettings", false}}),
              result(3, 0, 3, 0, false));
    // Ids and creation times are assigned anew by an import, so they are dropped before comparing.
    // The order of the rows still counts.
    auto without_ids = [](Json rows) {
        for (auto& row : rows) {
            row.erase("id");
            row.erase("created_at");
        }
        return rows;
    };
    EXPECT_EQ(without_ids(ok("get_dictionary_entries")), without_ids(dictionary));
    EXPECT_EQ(without_ids(ok("get_snippets")), without_ids(snippets));
}

// The store full, every field at its limit and written with characters JSON must escape: the
// backup of it is the largest the app can write, and it restores whole.
TEST_F(ExportImportTest, AFullStoreAtEveryLimitRestoresFromItsOwnBackup) {
    // A control character, a quote and a backslash: six, two and two bytes in the document.
    const std::string escaped = "\x01\"\\";
    // Starts with the tag, which keeps words and triggers distinct so that none is skipped on
    // restore, then repeats the three characters up to the length. text(100, 12) is "12", a
    // separator and 97 characters of filler. Each character is one byte, so size and character
    // count agree.
    auto text = [&](std::size_t chars, std::size_t tag) {
        std::string out = std::to_string(tag) + "\x1f";
        while (out.size() < chars) out += escaped[out.size() % escaped.size()];
        out.resize(chars);
        return out;
    };
    {
        // The inner scope closes this connection before the export runs. The rows are inserted
        // directly in one transaction, which spares a commit for each of the 11,000 rows.
        auto db = open_app_database(app_);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->execute("BEGIN").has_value());
        for (std::size_t i = 0; i < kMaxDictionaryEntries; ++i) {
            ASSERT_TRUE(
                insert_dictionary_row(*db, DictionaryEntry{std::nullopt, text(500, i), text(500, i),
                                                           text(100, i % 7), std::nullopt})
                    .has_value());
        }
        for (std::size_t i = 0; i < kMaxSnippets; ++i) {
            ASSERT_TRUE(insert_snippet_row(*db, Snippet{std::nullopt, text(100, i), text(10000, i),
                                                        text(500, i), std::nullopt})
                            .has_value());
        }
        ASSERT_TRUE(db->execute("COMMIT").has_value());
    }
    const std::string backup = ok("export_all_data").get<std::string>();
    // The filler averages (6 + 2 + 2) / 3, about 3.3 bytes a character. 10,000 entries of 1,100
    // characters give some 37 MB and 1,000 snippets of 10,600 some 35 MB, so about 72 MB in all.
    EXPECT_GT(backup.size(), 60'000'000u) << "far beyond what fitted before";
    EXPECT_LE(backup.size(), kMaxImportBytes);
    const Json dictionary = ok("get_dictionary_entries");
    const Json snippets = ok("get_snippets");
    {
        auto db = open_app_database(app_);
        ASSERT_TRUE(db.has_value());
        // Emptied by SQL, as the delete commands take one id at a time.
        ASSERT_TRUE(db->execute("DELETE FROM dictionary").has_value());
        ASSERT_TRUE(db->execute("DELETE FROM snippets").has_value());
    }

    EXPECT_EQ(ok("import_data", {{"jsonData", backup}, {"includeSettings", true}}),
              result(10000, 0, 1000, 0, true));
    auto without_ids = [](Json rows) {
        for (auto& row : rows) {
            row.erase("id");
            row.erase("created_at");
        }
        return rows;
    };
    // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both lists on failure,
    // tens of megabytes of text.
    EXPECT_TRUE(without_ids(ok("get_dictionary_entries")) == without_ids(dictionary));
    EXPECT_TRUE(without_ids(ok("get_snippets")) == without_ids(snippets));
}

// A whole backup goes in on one connection in one transaction: 10,000 entries in moments, the
// table then full, and a failure half-way leaves nothing behind.
TEST_F(ExportImportTest, AnImportIsOneTransactionAndTheTablesHoldWhatABackupCarries) {
    Json words = Json::array();
    for (int i = 0; i < 10000; ++i)
        words.push_back({{"word", "w" + std::to_string(i)}, {"category", "c"}});
    Json triggers = Json::array();
    for (int i = 0; i < 1000; ++i)
        triggers.push_back({{"trigger", "t" + std::to_string(i)}, {"output", "o"}});
    // The counter runs across the whole process, so only the difference over the import is
    // checked. A connection per row would add thousands.
    const auto openings = connection_openings();
    EXPECT_EQ(import(document(settings(), words, triggers), false),
              result(10000, 0, 1000, 0, false));
    EXPECT_LE(connection_openings() - openings, 2u);

    // The count in the message includes the refused row: 10,000 are stored and this would be
    // number 10,001.
    EXPECT_EQ(error("add_dictionary_entry", {{"entry", {{"word", "one more"}, {"category", "c"}}}}),
              "Too many dictionary entries: 10001 (max 10000)");
    EXPECT_EQ(error("add_snippet", {{"snippet", {{"trigger", "one more"}, {"output", "o"}}}}),
              "Too many snippets: 1001 (max 1000)");
    // A full table is an error for a single add but not for an import: the new rows are counted as
    // skipped and the import still succeeds.
    EXPECT_EQ(import(document(settings(), Json::array({{{"word", "new"}, {"category", "c"}}}),
                              Json::array({{{"trigger", "new"}, {"output", "o"}}})),
                     false),
              result(0, 1, 0, 1, false));

    // A failure that is no refusal of one row (here an error raised by the database itself)
    // undoes the rows already written and is the import's answer.
    {
        auto db = open_app_database(app_);
        ASSERT_TRUE(db.has_value());
        // Makes room first; with the table full, the entries below would be skipped and the
        // trigger would not fire.
        ASSERT_TRUE(db->execute("DELETE FROM dictionary").has_value());
        ASSERT_TRUE(
            db->execute("CREATE TRIGGER trouble BEFORE INSERT ON dictionary "
                        "WHEN NEW.word = 'trouble' BEGIN SELECT abs(-9223372036854775808); END")
                .has_value());
    }
    // "trouble" sits in the middle, so "a" has been inserted when the error comes. An empty table
    // afterwards proves the rollback.
    Json failing = document(settings(),
                            Json::array({{{"word", "a"}, {"category", "c"}},
                                         {{"word", "trouble"}, {"category", "c"}},
                                         {{"word", "b"}, {"category", "c"}}}),
                            Json::array());
    EXPECT_EQ(error("import_data", {{"jsonData", failing.dump()}, {"includeSettings", true}}),
              "integer overflow");
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
    // Settings were asked for, so this also shows that they are not applied when the rows fail.
    EXPECT_EQ(stored_hotkey(), "none");
}

// An import runs beside the window's other commands: while it waits for the database (another
// program holds it here), a setting is still read at once, and the import goes on afterwards.
TEST_F(ExportImportTest, OtherCommandsAnswerWhileAnImportRuns) {
    Json words = Json::array();
    for (int i = 0; i < 10000; ++i)
        words.push_back({{"word", "w" + std::to_string(i)}, {"category", "c"}});
    auto holder = open_app_database(app_);
    ASSERT_TRUE(holder.has_value());
    // BEGIN IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait for the
    // first write. Until the COMMIT no other connection can write, so the import has to wait.
    ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE").has_value());

    auto imported = send("import_data",
                         {{"jsonData", document(settings(), words, Json::array()).dump()},
                          {"includeSettings", true}});
    auto hotkey = send("get_hotkey");
    // A zero timeout only polls. Both states must be recorded while the lock is still held; after
    // the COMMIT the import may finish at any moment and its state would prove nothing.
    const bool hotkey_first = hotkey.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    const bool import_waited = imported.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    ASSERT_TRUE(holder->execute("COMMIT").has_value());
    EXPECT_TRUE(hotkey_first) << "get_hotkey waited for the import";
    EXPECT_TRUE(import_waited) << "the import ended while another connection held the database";

    // An ASSERT, because get() on a future that is not ready would block without limit.
    ASSERT_EQ(imported.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Reply reply = imported.get();
    ASSERT_TRUE(reply.ok) << reply.error;
    // All 10,000 words are in and the settings applied, so waiting for the lock cost the import
    // nothing but time.
    EXPECT_EQ(reply.value, result(10000, 0, 0, 0, true));
    EXPECT_EQ(stored_hotkey(), "Ctrl+Shift+D");
}

}  // namespace
}  // namespace zonvo::testing
