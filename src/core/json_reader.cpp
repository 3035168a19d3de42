/*
 * Reads JSON text from front to back and reports it as events to a JsonEvents receiver, without
 * building values itself. Reader::run loops over steps: start_value reads a scalar or opens a
 * container, and run then closes containers or moves on past commas until the text ends. Open
 * containers are kept in a vector rather than on the call stack, so deep nesting costs no
 * recursion. The helpers share the position at_ and advance it past what they have read. A fault,
 * or an event that returns false, makes false travel back through the helpers and ends the
 * reading.
 */
#include "core/json_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace zonvo {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// U+20AC becomes e2 82 ac: the top four bits go into the first byte and six into each that
// follows. Callers must not pass a surrogate, as no check is made here; escape() refuses lone ones
// and joins pairs first.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The length of the well-formed UTF-8 sequence of more than one byte at `at`, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    // Past the end this reads as 0, which lies in none of the ranges below, so a sequence cut off
    // by the end of the text gives 0.
    const auto byte = [&](std::size_t k) -> unsigned {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    const auto trailing = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xbf) {
        return byte(k) >= low && byte(k) <= high;
    };
    // The narrowed second-byte ranges keep out overlong forms (after e0 and f0), surrogates (after
    // ed) and codes above U+10FFFF (after f4). First bytes c0, c1 and f5 upwards match nothing.
    const unsigned first = byte(0);
    if (first >= 0xc2 && first <= 0xdf) return trailing(1) ? 2 : 0;
    if (first == 0xe0) return trailing(1, 0xa0) && trailing(2) ? 3 : 0;
    if ((first >= 0xe1 && first <= 0xec) || first == 0xee || first == 0xef)
        return trailing(1) && trailing(2) ? 3 : 0;
    if (first == 0xed) return trailing(1, 0x80, 0x9f) && trailing(2) ? 3 : 0;
    if (first == 0xf0) return trailing(1, 0x90) && trailing(2) && trailing(3) ? 4 : 0;
    if (first >= 0xf1 && first <= 0xf3) return trailing(1) && trailing(2) && trailing(3) ? 4 : 0;
    if (first == 0xf4) return trailing(1, 0x80, 0x8f) && trailing(2) && trailing(3) ? 4 : 0;
    return 0;
}

// How a byte of the text is named in a message.
std::string shown(std::string_view text, std::size_t at) {
    if (at >= text.size()) return "end of input";
    const auto c = static_cast<unsigned char>(text[at]);
    // Other bytes are named in hex, so a part of a multi-byte character does not make the message
    // itself invalid UTF-8.
    if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    return buf;
}

constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

// Serves for one run, as at_ and open_ are not reset. It keeps a view of the text and a reference
// to the receiver, so both must outlive it.
class Reader {
  public:
    Reader(std::string_view text, JsonEvents& events) : text_(text), events_(events) {}

    bool run() {
        // A byte order mark may open the text, as many editors save it.
        if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
        Step step = start_value();
        while (true) {
            if (step == Step::Stop) return false;
            // The container was not closed straight away and, for an object, its first key has
            // been read, so a value must follow.
            if (step == Step::Opened) {
                step = start_value();
                continue;
            }
            // A value is complete: close what it completes, or go on to the next one.
            blanks();
            if (open_.empty()) {
                if (at_ < text_.size())
                    return fault("value",
                                 "unexpected " + shown(text_, at_) + "; expected end of input");
                return true;
            }
            const char c = peek();
            const bool object = open_.back() == '{';
            if (c == ',') {
                ++at_;
                // After a comma a new key or value is required, so a trailing comma as in [1,] is
                // refused at the ']' by start_value().
                step = object && !member_key() ? Step::Stop : start_value();
            } else if (c == (object ? '}' : ']')) {
                ++at_;
                open_.pop_back();
                step = (object ? events_.end_object() : events_.end_array()) ? Step::Completed
                                                                             : Step::Stop;
            } else {
                return fault(object ? "object" : "array",
                             "unexpected " + shown(text_, at_) +
                                 (object ? "; expected ',' or '}'" : "; expected ',' or ']'"));
            }
        }
    }

  private:
    // At the end this gives a NUL, which equals none of the characters it is compared with; where
    // the end must be told from a real NUL byte, at_ is checked against the size.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void blanks() {
        while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
    }

    // "parse error at line 2, column 5: syntax error while parsing <what> - <detail>", placed at
    // the byte where the fault was found (one past the end when the text ended too early).
    bool fault(std::string_view what, const std::string& detail,
               std::optional<std::size_t> where = {}) {
        const std::size_t offset = std::min(where.value_or(at_), text_.size());
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < offset; ++k) {
            if (text_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        events_.parse_error("parse error at line " + std::to_string(line) + ", column " +
                            std::to_string(offset - line_start + 1) +
                            ": syntax error while parsing " + std::string(what) + " - " + detail);
        return false;
    }

    // Stop ends the reading, Completed means a whole value has been passed on, and Opened means a
    // container still awaits its first value.
    enum class Step : std::uint8_t { Stop, Completed, Opened };

    // One value from its first byte (after blanks): a scalar is read whole; an array or object
    // is opened, and when it is not empty the reader is left where its first value starts.
    Step start_value() {
        blanks();
        if (at_ >= text_.size()) return stop(fault("value", "unexpected end of input"));
        const char c = text_[at_];
        switch (c) {
            case '{':
            case '[': {
                const bool object = c == '{';
                ++at_;
                if (!(object ? events_.start_object(kUnknownSize)
                             : events_.start_array(kUnknownSize)))
                    return Step::Stop;
                blanks();
                // An empty container is closed at once and never enters open_; this is also the
                // one place where a closer may follow its opener.
                if (peek() == (object ? '}' : ']')) {
                    ++at_;
                    return (object ? events_.end_object() : events_.end_array()) ? Step::Completed
                                                                                 : Step::Stop;
                }
                open_.push_back(c);
                if (object && !member_key()) return Step::Stop;
                return Step::Opened;
            }
            case '"': {
                std::string decoded;
                if (!string(decoded)) return Step::Stop;
                return stop(events_.string(decoded));
            }
            case 't':
                return stop(literal("true") && events_.boolean(true));
            case 'f':
                return stop(literal("false") && events_.boolean(false));
            case 'n':
                return stop(literal("null") && events_.null());
            default:
                if (c == '-' || is_digit(c)) return stop(number());
                return stop(fault("value", "unexpected " + shown(text_, at_) +
                                               "; expected '[', '{', or a literal"));
        }
    }
    static Step stop(bool go_on) { return go_on ? Step::Completed : Step::Stop; }

    // A member's key and its colon, leaving the reader where the member's value starts.
    bool member_key() {
        blanks();
        if (peek() != '"')
            return fault("object key",
                         "unexpected " + shown(text_, at_) + "; expected string literal");
        std::string name;
        if (!string(name)) return false;
        blanks();
        if (peek() != ':')
            return fault("object separator", "unexpected " + shown(text_, at_) + "; expected ':'");
        ++at_;
        return events_.key(name);
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            // Counts the letters that match so that the fault points at the first wrong byte: a
            // text of trve gives k = 2 and so column 3.
            std::size_t k = 0;
            while (k < word.size() && at_ + k < text_.size() && text_[at_ + k] == word[k]) ++k;
            return fault("value", "invalid literal", at_ + k);
        }
        at_ += word.size();
        return true;
    }

    bool number() {
        const std::size_t start = at_;
        bool integer = true;
        if (peek() == '-') ++at_;
        // A leading zero stands alone: in 01 the number ends after the 0, and run() refuses the 1.
        if (peek() == '0') {
            ++at_;
        } else if (is_digit(peek())) {
            while (is_digit(peek())) ++at_;
        } else {
            return fault("value", "invalid number; expected digit after '-'");
        }
        if (peek() == '.') {
            integer = false;
            ++at_;
            if (!is_digit(peek()))
                return fault("value", "invalid number; expected digit after '.'");
            while (is_digit(peek())) ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integer = false;
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!is_digit(peek()))
                return fault("value", "invalid number; expected digit after exponent");
            while (is_digit(peek())) ++at_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // Whole numbers without a minus are sent as unsigned, so 5 arrives through
        // number_unsigned. One that does not fit its 64-bit type, such as 18446744073709551616,
        // falls through and is read as a double.
        if (integer) {
            if (*first == '-') {
                std::int64_t v = 0;
                if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc() && p == last)
                    return events_.number_integer(v);
            } else {
                std::uint64_t v = 0;
                if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc() && p == last)
                    return events_.number_unsigned(v);
            }
        }
        double v = 0;
        std::string written(first, last);
        if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc::result_out_of_range) {
            // Too small for a double reads as zero, as JSON readers take it; too large is refused.
            static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
            // from_chars reports the same code for both directions and leaves v alone, so strtod_l
            // decides: 1e400 gives infinity and is refused, 1e-400 gives 0. The C locale keeps '.'
            // as the decimal point whatever the process has set.
            v = strtod_l(written.c_str(), nullptr, c_locale);
            if (!std::isfinite(v))
                return fault("value", "number overflow parsing '" + written + "'", start);
        }
        return events_.number_float(v, written);
    }

    // A string at its opening quote, decoded into `out`; ends after the closing quote.
    bool string(std::string& out) {
        // at_ stays at the first byte of the string until the closing quote is passed, which is
        // why the faults below name their own offset.
        const std::size_t begin = ++at_;
        // The closing quote first: the decoded text is never longer than what lies before it, so
        // it is made at its final size at once.
        std::size_t end = begin;
        while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
        // A backslash as the last byte makes the scan step one past the end.
        end = std::min(end, text_.size());
        out.reserve(end - begin);
        std::size_t k = begin;
        while (k < end) {
            std::size_t run = k;
            while (run < end) {
                const auto c = static_cast<unsigned char>(text_[run]);
                if (c < 0x20 || c == '\\' || c >= 0x80) break;
                ++run;
            }
            out.append(text_.data() + k, run - k);
            k = run;
            if (k == end) break;
            const auto c = static_cast<unsigned char>(text_[k]);
            if (c < 0x20) {
                char buf[64];
                std::snprintf(buf, sizeof buf,
                              "invalid string: control character U+%04X must be escaped", c);
                return fault("value", buf, k);
            }
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence(text_, k);
                if (length == 0) return fault("value", "invalid string: ill-formed UTF-8 byte", k);
                out.append(text_.data() + k, length);
                k += length;
                continue;
            }
            if (!escape(out, k, end)) return false;
        }
        // Checked after decoding, so a bad byte or escape in an unclosed string is reported ahead
        // of the missing quote.
        if (end >= text_.size())
            return fault("value", "invalid string: missing closing quote", text_.size());
        at_ = end + 1;
        return true;
    }

    // The escape at `k` (a backslash), appended to `out`; `k` moves past it.
    bool escape(std::string& out, std::size_t& k, std::size_t end) {
        const char kind = k + 1 < text_.size() ? text_[k + 1] : '\0';
        switch (kind) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto unit = [&](std::size_t at) -> long {
                    if (at + 4 > end) return -1;
                    long v = 0;
                    for (std::size_t i = 0; i < 4; ++i) {
                        const int h = hex_value(text_[at + i]);
                        if (h < 0) return -1;
                        v = v * 16 + h;
                    }
                    return v;
                };
                const long high = unit(k + 2);
                if (high < 0)
                    return fault("value", "invalid string: '\\u' must be followed by 4 hex digits",
                                 k);
                std::uint32_t code = static_cast<std::uint32_t>(high);
                if (code >= 0xdc00 && code <= 0xdfff)
                    return fault(
                        "value",
                        "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF", k);
                if (code >= 0xd800 && code <= 0xdbff) {
                    // unit(k + 2) succeeded, so k + 6 is at most `end` and substr cannot throw. A
                    // missing second escape and bad digits in it both give -1, which the range
                    // test below refuses.
                    const long low = text_.substr(k + 6, 2) == "\\u" ? unit(k + 8) : -1;
                    if (low < 0xdc00 || low > 0xdfff)
                        return fault("value",
                                     "invalid string: surrogate U+D800..U+DBFF must be followed by "
                                     "U+DC00..U+DFFF",
                                     k);
                    code = 0x10000 + ((code - 0xd800) << 10) +
                           (static_cast<std::uint32_t>(low) - 0xdc00);
                    k += 6;
                }
                append_utf8(out, code);
                k += 6;
                return true;
            }
            default:
                return fault("value", "invalid string: forbidden character after backslash", k + 1);
        }
        k += 2;
        return true;
    }

    std::string_view text_;
    JsonEvents& events_;
    std::size_t at_ = 0;
    std::vector<char> open_;  // '{' or '[' for each array and object not yet closed
};

}  // namespace

// True means the whole text was read and no event returned false. Events sent before a fault are
// not taken back, so after false the receiver has to discard what it gathered; parse_error is sent
// for faults in the text, not when an event stopped the reading. Depth is not limited here: the
// callers in json.cpp run json_nesting_fault first.
bool read_json(std::string_view text, JsonEvents& events) {
    return Reader(text, events).run();
}

}  // namespace zonvo
