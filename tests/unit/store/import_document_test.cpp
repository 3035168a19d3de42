/*
 * Tests both directions of the backup document: text to checked data through read_import and
 * read_export_document, and data to text through write_export_json and rfc3339_utc. The first
 * helpers build small valid documents, in which a row changes one part to provoke one exact error.
 * largest_export builds the other extreme, a backup with the store's limits reached, which ties
 * kMaxImportBytes to what the writer can produce. A change to a limit, a field or the text layout
 * therefore has to agree on both sides.
 */
#include <gtest/gtest.h>

#include <limits>

#include "store/export_import.h"

namespace zonvo {
namespace {

// Only the hotkey and the recording mode are parameters, as these are the settings whose content
// the rows below get refused.
Json settings_json(const std::string& hotkey = "CommandOrControl+`",
                   const std::string& mode = "PushToTalk") {
    return Json::object({{"hotkey", hotkey},
                         {"llm_processing", true},
                         {"command_mode", false},
                         {"recording_mode", mode},
                         {"smart_formatting", true}});
}

Json entry_json(const std::string& word, const std::string& category = "General") {
    return Json::object({{"id", 1},
                         {"word", word},
                         {"pronunciation", nullptr},
                         {"category", category},
                         {"created_at", nullptr}});
}

Json snippet_json(const std::string& trigger, const std::string& output = "out") {
    return Json::object({{"id", nullptr},
                         {"trigger", trigger},
                         {"output", output},
                         {"description", "d"},
                         {"created_at", "x"}});
}

Json document(Json settings, Json dictionary, Json snippets) {
    return Json::object({{"version", "1.0"},
                         {"exported_at", "2024-01-01T00:00:00+00:00"},
                         {"settings", std::move(settings)},
                         {"dictionary", std::move(dictionary)},
                         {"snippets", std::move(snippets)}});
}

// The first error of reading and checking, or "" when the document is accepted.
std::string import_error(const std::string& text) {
    auto data = read_import(text);
    return data ? "" : data.error();
}

std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Checks stop at the first fault. Size comes before parsing, entries come before snippets, and one
// entry is checked fully before the next: with a bad category in the first and a bad word in the
// second, the category is reported.
TEST(ImportDocument, ChecksInOrderWithTheirExactTexts) {
    const Json ok_settings = settings_json();
    Json many_entries = Json::array();
    // One more than the limit of 10000, each with its own word, so that the count is the only
    // thing wrong.
    for (int i = 0; i < 10001; ++i) many_entries.push_back(entry_json("w" + std::to_string(i)));
    Json many_snippets = Json::array();
    for (int i = 0; i < 1001; ++i) many_snippets.push_back(snippet_json("t" + std::to_string(i)));

    // Text limits count characters: 500 euro signs are 1500 bytes and still a valid word. A record
    // may also come as an array, its values then taken in the order of the members. An over-long
    // recording mode of 1000 bytes is cut to its first 64, followed by the full length.
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"an exported document", document(ok_settings, Json::array({entry_json("a")}), Json::array({snippet_json("b")})).dump(2), ""},
        {"any version", [] { Json d = document(settings_json(), Json::array(), Json::array()); d["version"] = "2.0"; return d.dump(); }(), ""},
        {"records as arrays",
         Json::array({"1.0", "now", Json::array({"F5", true, true, "Toggle", false}),
                      Json::array({Json::array({nullptr, "w", nullptr, "c", nullptr})}),
                      Json::array({Json::array({nullptr, "t", "o", nullptr, nullptr})})}).dump(),
         ""},
        {"blanks around the value", "\r\n\t " + document(ok_settings, Json::array(), Json::array()).dump() + " \n", ""},
        // Refused from its length alone, before any of it is read.
        {"too large and not JSON", std::string(kMaxImportBytes + 1, '{'),
         "Import file too large: " + std::to_string(kMaxImportBytes + 1) + " bytes (max " +
             std::to_string(kMaxImportBytes) + " bytes)"},
        {"too many entries", document(ok_settings, many_entries, Json::array()).dump(),
         "Too many dictionary entries: 10001 (max 10000)"},
        {"too many snippets", document(ok_settings, Json::array(), many_snippets).dump(),
         "Too many snippets: 1001 (max 1000)"},
        {"refused hotkey", document(settings_json("Ctrl+Nope"), Json::array(), Json::array()).dump(), "Invalid key: Nope"},
        {"valid hotkey", document(settings_json("Ctrl+Shift+K"), Json::array(), Json::array()).dump(), ""},
        {"lower-case recording mode", document(settings_json("F5", "toggle"), Json::array(), Json::array()).dump(),
         "Invalid recording mode: toggle"},
        // Named by its start and length: a reply need not carry what was sent in its place.
        {"long recording mode",
         document(settings_json("F5", std::string(1000, 'm')), Json::array(), Json::array()).dump(),
         "Invalid recording mode: " + std::string(64, 'm') + "... (1000 bytes)"},
        {"other members passed over, whatever they hold",
         [&] {
             Json d = document(ok_settings, Json::array({entry_json("a")}), Json::array());
             d["notes"] = Json::array({0, Json::object(), "x", Json::array({Json::array()})});
             d["settings"]["theme"] = Json::object({{"dark", true}});
             d["dictionary"][0]["extra"] = Json::array({1, 2, 3});
             return d.dump();
         }(),
         ""},
        {"word of 501", document(ok_settings, Json::array({entry_json(std::string(501, 'w'))}), Json::array()).dump(),
         "Dictionary word too long (max 500 chars)"},
        {"word of 500 three-byte characters",
         document(ok_settings, Json::array({entry_json(repeat("\u20ac", 500))}), Json::array()).dump(), ""},
        {"pronunciation of 501",
         [&] {
             Json e = entry_json("w");
             e["pronunciation"] = std::string(501, 'p');
             return document(ok_settings, Json::array({e}), Json::array()).dump();
         }(),
         "Dictionary pronunciation too long (max 500 chars)"},
        {"category of 101", document(ok_settings, Json::array({entry_json("w", std::string(101, 'c'))}), Json::array()).dump(),
         "Dictionary category too long (max 100 chars)"},
        {"first failing entry decides",
         document(ok_settings, Json::array({entry_json("w", std::string(101, 'c')), entry_json(std::string(501, 'w'))}),
                  Json::array()).dump(),
         "Dictionary category too long (max 100 chars)"},
        {"entries before snippets",
         document(ok_settings, Json::array({entry_json(std::string(501, 'w'))}), Json::array({snippet_json(std::string(101, 't'))})).dump(),
         "Dictionary word too long (max 500 chars)"},
        {"trigger of 101", document(ok_settings, Json::array(), Json::array({snippet_json(std::string(101, 't'))})).dump(),
         "Snippet trigger too long (max 100 chars)"},
        {"output of 10001",
         document(ok_settings, Json::array(), Json::array({snippet_json("t", std::string(10001, 'o'))})).dump(),
         "Snippet output too long (max 10000 chars)"},
        {"description of 501",
         [&] {
             Json s = snippet_json("t");
             s["description"] = std::string(501, 'd');
             return document(ok_settings, Json::array(), Json::array({s})).dump();
         }(),
         "Snippet description too long (max 500 chars)"},
        {"empty word and trigger pass", document(ok_settings, Json::array({entry_json("")}), Json::array({snippet_json("")})).dump(), ""},
    };
    for (const auto& c : cases) {
        std::string error = import_error(c.text);
        if (c.error == "Invalid import file: ") {
            EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

// Lines and columns count from 1. A missing member is reported at the opening brace of its record,
// a wrong type at the value, a repeated member at its second name and a surplus array value at
// that value. For example, in the line that holds "output": 5 after one blank, the name takes
// columns 2 to 9, the colon 10 and a blank 11, so the 5 stands at column 12.
TEST(ImportDocument, ReaderFaultsNameTheFaultAndWhereItIs) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"syntax", "{\n  \"version\": \n}", "Invalid import file: parse error at line 3, column 1"},
        {"two values", "{} {}", "Invalid import file: parse error at line 1, column 4"},
        {"missing top member",
         "{\n  \"version\": \"1.0\",\n  \"exported_at\": \"x\",\n  \"dictionary\": [],\n  "
         "\"snippets\": []\n}",
         "Invalid import file: missing field `settings` at line 1 column 1"},
        {"missing record field",
         "{\"version\":\"1\",\"exported_at\":\"x\",\"settings\":" + settings_json().dump() +
             ",\n\"dictionary\":[\n  {\"category\":\"c\"}],\"snippets\":[]}",
         "Invalid import file: missing field `word` at line 3 column 3"},
        {"wrong type inside a record",
         "{\"version\":\"1\",\"exported_at\":\"x\",\"settings\":" + settings_json().dump() +
             ",\n\"dictionary\":[],\"snippets\":[\n{\"trigger\":\"t\",\n \"output\": 5}]}",
         "Invalid import file: invalid type: integer `5`, expected a string at line 4 column 12"},
        {"member given twice",
         "{\"version\":\"1\",\"version\":\"2\",\"exported_at\":\"x\",\"settings\":" +
             settings_json().dump() + ",\"dictionary\":[],\"snippets\":[]}",
         "Invalid import file: duplicate field `version` at line 1 column 16"},
        {"list that is no list",
         "{\"version\":\"1\",\"exported_at\":\"x\",\"settings\":" + settings_json().dump() +
             ",\"dictionary\":{},\"snippets\":[]}",
         "Invalid import file: invalid type: map, expected a sequence at line 1 column "},
        {"record array with a sixth value",
         "{\"version\":\"1\",\"exported_at\":\"x\",\"settings\":" + settings_json().dump() +
             ",\"dictionary\":[\n[null,\"w\",null,\"c\",null, 6]],\"snippets\":[]}",
         "Invalid import file: invalid length: more than 5 elements, expected struct "
         "DictionaryEntry with 5 elements at line 2 column 26"},
        {"not a document", "42",
         "Invalid import file: invalid type: integer `42`, expected struct ExportData at line 1 "
         "column 1"},
    };
    for (const auto& c : cases) {
        auto data = read_export_document(c.text);
        ASSERT_FALSE(data.has_value()) << c.name;
        // Only the start is compared: the row with a map for the dictionary ends at the word
        // column, as the number would depend on the length of the settings text before it.
        EXPECT_TRUE(data.error().starts_with(c.error)) << c.name << ": " << data.error();
    }
}

// Text of `n` characters that JSON must escape as \u00XX, made distinct by `tag` in its first
// three.
std::string escaped_text(std::size_t n, std::size_t tag = 0) {
    // Control characters without a short escape (\b, \t, \n, \f and \r have one).
    static const std::string kLong = [] {
        // Of the 31 control characters from 1 to 31, five have short escapes, which leaves 26 that
        // take six bytes each.
        std::string out;
        for (char c = 1; c < 0x20; ++c) {
            if (std::string_view("\b\t\n\f\r").find(c) == std::string_view::npos) out += c;
        }
        return out;
    }();
    std::string out(n, '\x01');
    // Writes the tag in base 26, lowest digit first: tag 27 gives the digits 1, 1, 0. Three digits
    // tell 26 * 26 * 26 = 17576 texts apart, more than the 10000 entries need; a limit above that
    // would call for a further digit. The test on n keeps shorter texts in bounds.
    for (std::size_t i = 0; i < 3 && i < n; ++i, tag /= kLong.size())
        out[i] = kLong[tag % kLong.size()];
    return out;
}

// The store's limits at once, every character escaped: the largest backup the app can write.
ExportData largest_export() {
    // The lowest 64-bit number is the longest to write: 20 bytes with its sign, against 19 for the
    // highest.
    constexpr std::int64_t kLongestId = std::numeric_limits<std::int64_t>::min();
    // The values take their longest form, such as false over true and nine digits in the fraction.
    // The hotkey is the exception: it has to be a valid one to be read back, and the test adds the
    // missing bytes itself.
    ExportData data{"1.0",
                    "2024-12-31T23:59:59.123456789+00:00",
                    ExportSettings{"F5", false, false, "VoiceActivated", false},
                    {},
                    {}};
    data.dictionary.reserve(kMaxDictionaryEntries);
    for (std::size_t i = 0; i < kMaxDictionaryEntries; ++i) {
        // Only the word carries the index, which makes each entry distinct; the other texts are
        // alike but just as long.
        data.dictionary.push_back(DictionaryEntry{
            kLongestId, escaped_text(kMaxWordChars, i), escaped_text(kMaxPronunciationChars),
            escaped_text(kMaxCategoryChars), "2024-12-31 23:59:59"});
    }
    for (std::size_t i = 0; i < kMaxSnippets; ++i) {
        data.snippets.push_back(Snippet{kLongestId, escaped_text(kMaxTriggerChars, i),
                                        escaped_text(kMaxOutputChars),
                                        escaped_text(kMaxDescriptionChars), "2024-12-31 23:59:59"});
    }
    return data;
}

// A hotkey of control characters would take six bytes for each and two for its quotes, where "F5"
// with its quotes takes four. The text is therefore expected to fall short of kMaxImportBytes by
// exactly kMaxHotkeyBytes * 6 + 2 - 4, so a new member or a wider layout has to move the limit
// too.
TEST(ImportDocument, TheLargestBackupTheStoreCanWriteReadsBackWhole) {
    const ExportData data = largest_export();
    auto text = write_export_json(data);
    ASSERT_TRUE(text.has_value()) << text.error();
    // The limit is this very document, plus the bytes a hotkey of control characters would add.
    EXPECT_EQ(text->size() + (kMaxHotkeyBytes * 6 + 2) - std::string_view("\"F5\"").size(),
              kMaxImportBytes);

    auto back = read_import(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->dictionary.size(), kMaxDictionaryEntries);
    ASSERT_EQ(back->snippets.size(), kMaxSnippets);
    // EXPECT_EQ would print both lists on a failure, and they run to tens of megabytes.
    EXPECT_TRUE(Json(back->dictionary) == Json(data.dictionary));
    EXPECT_TRUE(Json(back->snippets) == Json(data.snippets));

    // A byte more than any backup can be is refused with its size.
    std::string over = std::move(*text);
    // The blanks go in front of the closing brace, so the text stays valid JSON and only its
    // length, now exactly kMaxImportBytes + 1, can be refused. The number added cannot wrap below
    // zero, since the document is shorter than the limit.
    over.insert(over.size() - 1, kMaxImportBytes + 1 - over.size(), ' ');
    EXPECT_EQ(import_error(over), "Import file too large: " + std::to_string(kMaxImportBytes + 1) +
                                      " bytes (max " + std::to_string(kMaxImportBytes) + " bytes)");
}

// The fraction grows by groups of three digits: none for 0, .120 for 120 ms (not .12), six digits
// for 120001 us and nine for 1 ns.
TEST(ExportDocument, TimeIsUtcRfc3339WithTheShortestExactFraction) {
    using namespace std::chrono;
    // Month, day, hour, minute and second all have one digit, so a missing leading zero shows.
    const sys_seconds base = sys_days{year{2024} / 3 / 9} + hours{7} + minutes{5} + seconds{9};
    struct Case {
        nanoseconds fraction;
        const char* expected;
    } cases[] = {
        {nanoseconds{0}, "2024-03-09T07:05:09+00:00"},
        {milliseconds{120}, "2024-03-09T07:05:09.120+00:00"},
        {microseconds{120001}, "2024-03-09T07:05:09.120001+00:00"},
        {nanoseconds{1}, "2024-03-09T07:05:09.000000001+00:00"},
    };
    for (const auto& c : cases) {
        // The sum is in nanoseconds and is cast to the tick of the clock; the 1 ns row needs a
        // clock that counts nanoseconds, as a coarser tick would drop it.
        EXPECT_EQ(rfc3339_utc(system_clock::time_point(
                      duration_cast<system_clock::duration>(base.time_since_epoch() + c.fraction))),
                  c.expected);
    }
}

TEST(ExportDocument, PrettyTextKeepsDeclarationOrderAndWritesEmptyListsShort) {
    // The writer takes the values as they are: "t" is no time, yet it is written unchanged.
    ExportData data{"1.0", "t", ExportSettings{"F5", true, false, "Toggle", true}, {}, {}};
    // An absent description is written as null, not left out.
    data.snippets.push_back(Snippet{3, "sig", "Best", std::nullopt, "2024-01-01 00:00:00"});
    auto text = write_export_json(data);
    ASSERT_TRUE(text.has_value());
    // Compared as one text, which also fixes the indent of two blanks and that no line break
    // follows the last brace.
    EXPECT_EQ(*text,
              "{\n"
              "  \"version\": \"1.0\",\n"
              "  \"exported_at\": \"t\",\n"
              "  \"settings\": {\n"
              "    \"hotkey\": \"F5\",\n"
              "    \"llm_processing\": true,\n"
              "    \"command_mode\": false,\n"
              "    \"recording_mode\": \"Toggle\",\n"
              "    \"smart_formatting\": true\n"
              "  },\n"
              "  \"dictionary\": [],\n"
              "  \"snippets\": [\n"
              "    {\n"
              "      \"id\": 3,\n"
              "      \"trigger\": \"sig\",\n"
              "      \"output\": \"Best\",\n"
              "      \"description\": null,\n"
              "      \"created_at\": \"2024-01-01 00:00:00\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

}  // namespace
}  // namespace zonvo
