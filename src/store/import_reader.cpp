// Reading a backup document for an import, from read_json's events as the text goes. Nothing of
// the document is built as a whole: each value is judged against the place it takes in the
// document when it starts, members with other names are passed over without keeping them, and
// entries are kept only while the import could still take them. A text that is no backup is
// refused at its first token that does not fit, however much follows.
#include <array>
#include <cstdint>
#include <vector>

#include "core/hotkey.h"
#include "core/json_reader.h"
#include "core/modes.h"
#include "store/entry_limits.h"
#include "store/export_import.h"
#include "store/json_location.h"

namespace zonvo {

namespace {

enum class Record : std::uint8_t { Document, Settings, Entry, Snippet };

constexpr std::size_t kFields = 5;  // every record of the document has five

constexpr std::array<std::string_view, kFields> kDocumentFields = {
    "version", "exported_at", "settings", "dictionary", "snippets"};

std::string_view record_name(Record record) {
    switch (record) {
        case Record::Document:
            return "ExportData";
        case Record::Settings:
            return "ExportSettings";
        case Record::Entry:
            return "DictionaryEntry";
        case Record::Snippet:
            return "Snippet";
    }
    return "";
}

// What a value must be where it starts.
struct Expect {
    enum class What : std::uint8_t { Field, Record, List, Ignored };
    What what = What::Ignored;
    FieldKind kind = FieldKind::Text;  // Field
    bool optional = false;             // Field
    Record record = Record::Document;  // Record, List: of which record
    std::size_t index = 0;             // Field: its place in the record
};

const FieldSpec& field_spec(Record record, std::size_t index) {
    switch (record) {
        case Record::Settings:
            return kExportSettingsFields[index];
        case Record::Entry:
            return kDictionaryEntryFields[index];
        default:
            return kSnippetFields[index];
    }
}

std::string_view field_name(Record record, std::size_t index) {
    return record == Record::Document ? kDocumentFields[index] : field_spec(record, index).name;
}

bool field_optional(Record record, std::size_t index) {
    return record != Record::Document && field_spec(record, index).optional;
}

Expect field_expect(Record record, std::size_t index) {
    Expect out;
    out.index = index;
    if (record == Record::Document) {
        static constexpr std::array<Expect::What, kFields> kWhat = {
            Expect::What::Field, Expect::What::Field, Expect::What::Record, Expect::What::List,
            Expect::What::List};
        static constexpr std::array<Record, kFields> kRecord = {
            Record::Document, Record::Document, Record::Settings, Record::Entry, Record::Snippet};
        out.what = kWhat[index];
        out.record = kRecord[index];
        out.kind = FieldKind::Text;
        return out;
    }
    const FieldSpec& spec = field_spec(record, index);
    out.what = Expect::What::Field;
    out.kind = spec.kind;
    out.optional = spec.optional;
    return out;
}

int field_index(Record record, std::string_view name) {
    for (std::size_t i = 0; i < kFields; ++i) {
        if (field_name(record, i) == name) return static_cast<int>(i);
    }
    return -1;
}

std::string_view kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            return "a string";
        case FieldKind::Bool:
            return "a boolean";
        case FieldKind::Integer:
            return "i64";
    }
    return "";
}

// The value as the record keeps it, or the reader's detail of why it does not fit.
Result<Json> field_value(Json value, FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            if (value.is_string()) return value;
            break;
        case FieldKind::Bool:
            if (value.is_boolean()) return value;
            break;
        case FieldKind::Integer: {
            auto integer = json_to_i64(value);
            if (!integer) return fail(integer.error());
            return Json(*integer);
        }
    }
    return fail(json_type_mismatch(value, kind_name(kind)));
}

std::string take_text(Json& value) {
    return std::move(value.get_ref<std::string&>());
}
std::optional<std::string> take_optional_text(Json& value) {
    if (value.is_null()) return std::nullopt;
    return take_text(value);
}
std::optional<std::int64_t> optional_integer(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::int64_t>();
}

// An array or object the reader is in.
struct Frame {
    bool list = false;  // a list of records, else a record
    Record record = Record::Document;
    bool array = false;                // a record given as the array of its values
    std::size_t count = 0;             // arrays: elements begun so far
    int field = -1;                    // objects: the field of the last key; -1 for another name
    std::uint8_t given = 0;            // fields given so far, one bit each
    std::array<Json, kFields> values;  // fields kept in the record itself; null when absent
};

class DocumentReader final : public JsonEvents {
  public:
    explicit DocumentReader(std::string_view text) : text_(text) {}

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(std::int64_t v) override { return value(Json(v)); }
    bool number_unsigned(std::uint64_t v) override { return value(Json(v)); }
    bool number_float(double v, const std::string&) override { return value(Json(v)); }
    bool string(std::string& v) override { return value(Json(std::move(v))); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool key(std::string& name) override;
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::string message) override {
        fault_ = std::move(message);
        return false;
    }

    Result<ImportDocument> result() {
        if (fault_) return fail("Invalid import file: " + *fault_);
        if (document_fault_) return fail("Invalid import file: " + *document_fault_);
        return std::move(document_);
    }

  private:
    std::optional<Expect> expected();
    bool value(Json value);
    bool open(bool array);
    bool close();
    void keep(Frame& record);

    // The steps from the root through the first `depth` frames: to the value being read in the
    // innermost of them.
    JsonPath path(std::size_t depth) const {
        JsonPath out;
        for (std::size_t i = 0; i < depth; ++i) {
            const Frame& frame = frames_[i];
            if (frame.list || frame.array) {
                out.emplace_back(frame.count - 1);
            } else {
                out.emplace_back(
                    std::string(field_name(frame.record, static_cast<std::size_t>(frame.field))));
            }
        }
        return out;
    }
    // Refuses the value at `depth` (the frames below it lead there). A fault of the document
    // itself, once it has been read whole, waits until the parser has seen that nothing else
    // follows: a second value after it is the first fault of such a text.
    bool refuse(std::string detail, std::size_t depth) {
        std::string located =
            detail + " at " + describe_location(locate_json_value(text_, path(depth)));
        if (depth == 0) {
            document_fault_ = std::move(located);
            return true;
        }
        fault_ = std::move(located);
        return false;
    }

    std::string_view text_;
    std::vector<Frame> frames_;
    std::size_t ignored_depth_ = 0;  // inside a member with another name, this many levels deep
    ImportDocument document_;
    std::optional<std::string> fault_;
    std::optional<std::string> document_fault_;
};

std::optional<Expect> DocumentReader::expected() {
    if (frames_.empty()) {
        Expect root;
        root.what = Expect::What::Record;
        return root;
    }
    Frame& frame = frames_.back();
    if (frame.list) {
        ++frame.count;
        Expect element;
        element.what = Expect::What::Record;
        element.record = frame.record;
        return element;
    }
    if (frame.array) {
        const std::size_t index = frame.count++;
        if (index >= kFields) {
            refuse("invalid length: more than " + std::to_string(kFields) +
                       " elements, expected struct " + std::string(record_name(frame.record)) +
                       " with " + std::to_string(kFields) + " elements",
                   frames_.size());
            return std::nullopt;
        }
        frame.given |= static_cast<std::uint8_t>(1u << index);
        return field_expect(frame.record, index);
    }
    if (frame.field < 0) return Expect{};
    return field_expect(frame.record, static_cast<std::size_t>(frame.field));
}

bool DocumentReader::value(Json v) {
    if (ignored_depth_ > 0) return true;
    auto expect = expected();
    if (!expect) return false;
    switch (expect->what) {
        case Expect::What::Ignored:
            return true;
        case Expect::What::Record:
            return refuse(
                json_type_mismatch(v, "struct " + std::string(record_name(expect->record))),
                frames_.size());
        case Expect::What::List:
            return refuse(json_type_mismatch(v, "a sequence"), frames_.size());
        case Expect::What::Field:
            break;
    }
    if (v.is_null() && expect->optional) return true;
    auto kept = field_value(std::move(v), expect->kind);
    if (!kept) return refuse(kept.error(), frames_.size());
    frames_.back().values[expect->index] = std::move(*kept);
    return true;
}

bool DocumentReader::open(bool array) {
    if (ignored_depth_ > 0) {
        ++ignored_depth_;
        return true;
    }
    auto expect = expected();
    if (!expect) return false;
    switch (expect->what) {
        case Expect::What::Ignored:
            ignored_depth_ = 1;
            return true;
        case Expect::What::Field:
            return refuse(
                json_type_mismatch(array ? Json::array() : Json::object(), kind_name(expect->kind)),
                frames_.size());
        case Expect::What::List:
            if (!array)
                return refuse(json_type_mismatch(Json::object(), "a sequence"), frames_.size());
            break;
        case Expect::What::Record:
            break;
    }
    Frame frame;
    frame.list = expect->what == Expect::What::List;
    frame.record = expect->record;
    frame.array = array;
    frames_.push_back(std::move(frame));
    return true;
}

bool DocumentReader::key(std::string& name) {
    if (ignored_depth_ > 0) return true;
    Frame& frame = frames_.back();
    frame.field = field_index(frame.record, name);
    if (frame.field < 0) return true;
    const auto bit = static_cast<std::uint8_t>(1u << frame.field);
    if (frame.given & bit) {
        const JsonLocation at = locate_json_member(text_, path(frames_.size() - 1), name, 1);
        fault_ = "duplicate field `" + name + "` at " + describe_location(at);
        return false;
    }
    frame.given |= bit;
    return true;
}

bool DocumentReader::close() {
    if (ignored_depth_ > 0) {
        --ignored_depth_;
        return true;
    }
    Frame& frame = frames_.back();
    const std::size_t depth = frames_.size() - 1;
    if (!frame.list) {
        if (frame.array && frame.count < kFields) {
            if (!refuse("invalid length " + std::to_string(frame.count) + ", expected struct " +
                            std::string(record_name(frame.record)) + " with " +
                            std::to_string(kFields) + " elements",
                        depth))
                return false;
        } else {
            for (std::size_t i = 0; i < kFields; ++i) {
                if (frame.given & (1u << i) || field_optional(frame.record, i)) continue;
                if (!refuse("missing field `" + std::string(field_name(frame.record, i)) + "`",
                            depth))
                    return false;
                break;
            }
        }
        if (!document_fault_) keep(frame);
    }
    frames_.pop_back();
    return true;
}

// A record read whole: the document takes its part of it.
void DocumentReader::keep(Frame& record) {
    auto& v = record.values;
    ExportData& data = document_.data;
    switch (record.record) {
        case Record::Document:
            data.version = take_text(v[0]);
            data.exported_at = take_text(v[1]);
            return;
        case Record::Settings:
            data.settings = ExportSettings{take_text(v[0]), v[1].get<bool>(), v[2].get<bool>(),
                                           take_text(v[3]), v[4].get<bool>()};
            return;
        case Record::Entry: {
            if (++document_.dictionary_count > kMaxImportDictionaryEntries ||
                document_.dictionary_fault)
                return;
            DictionaryEntry entry{optional_integer(v[0]), take_text(v[1]), take_optional_text(v[2]),
                                  take_text(v[3]), take_optional_text(v[4])};
            if (auto fits = check_dictionary_entry(entry); !fits) {
                document_.dictionary_fault = fits.error();
                data.dictionary = {};
                return;
            }
            data.dictionary.push_back(std::move(entry));
            return;
        }
        case Record::Snippet: {
            if (++document_.snippet_count > kMaxImportSnippets || document_.snippet_fault) return;
            Snippet snippet{optional_integer(v[0]), take_text(v[1]), take_text(v[2]),
                            take_optional_text(v[3]), take_optional_text(v[4])};
            if (auto fits = check_snippet(snippet); !fits) {
                document_.snippet_fault = fits.error();
                data.snippets = {};
                return;
            }
            data.snippets.push_back(std::move(snippet));
            return;
        }
    }
}

Status check_import_size(std::size_t bytes) {
    if (bytes <= kMaxImportBytes) return ok();
    return fail("Import file too large: " + std::to_string(bytes) + " bytes (max " +
                std::to_string(kMaxImportBytes) + " bytes)");
}

}  // namespace

Result<ImportDocument> read_export_document(std::string_view text) {
    // Checked before reading, so that the reader's own nesting stays small too.
    if (auto deep = json_nesting_fault(text)) return fail("Invalid import file: " + *deep);
    DocumentReader reader(text);
    read_json(text, reader);
    return reader.result();
}

Status check_import(std::string_view text, const ImportDocument& document) {
    if (auto fits = check_import_size(text.size()); !fits) return fits;
    if (auto fits = check_dictionary_count(document.dictionary_count); !fits) return fits;
    if (auto fits = check_snippet_count(document.snippet_count); !fits) return fits;
    const ExportSettings& settings = document.data.settings;
    if (settings.hotkey != kDefaultHotkey) {
        if (auto valid = validate_hotkey(settings.hotkey); !valid) return valid;
    }
    if (!recording_mode_from_exact_text(settings.recording_mode)) {
        return fail("Invalid recording mode: " + text_for_message(settings.recording_mode, false));
    }
    if (document.dictionary_fault) return fail(*document.dictionary_fault);
    if (document.snippet_fault) return fail(*document.snippet_fault);
    return ok();
}

Result<ExportData> read_import(std::string_view text) {
    // The length is known before a byte is read: a text too long for any backup is not read.
    if (auto fits = check_import_size(text.size()); !fits) return fail(fits.error());
    auto document = read_export_document(text);
    if (!document) return fail(document.error());
    if (auto checked = check_import(text, *document); !checked) return fail(checked.error());
    return std::move(document->data);
}

}  // namespace zonvo
