#pragma once
// A reader for the large JSON texts that come from outside: a page's requests, which may carry a
// whole backup document, and the document itself. It hands each value to a handler as it reads,
// keeps nothing of a token besides the decoded text it hands over (nlohmann's lexer keeps every
// token twice, raw and decoded, and reads such texts at about 50 MB/s), and stops where the
// handler says so. The rules are RFC 8259's, with a byte order mark allowed before the value.
#include <cstdint>
#include <string>
#include <string_view>

namespace zonvo {

// What the reader hands over, in the order of the text. Each returns false to stop the reading.
class JsonEvents {
  public:
    virtual ~JsonEvents() = default;
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    virtual bool number_integer(std::int64_t value) = 0;
    virtual bool number_unsigned(std::uint64_t value) = 0;
    // A number with a fraction or an exponent, or an integer beyond 64 bits; `text` as written.
    virtual bool number_float(double value, const std::string& text) = 0;
    // The text decoded; the handler may take it.
    virtual bool string(std::string& value) = 0;
    virtual bool start_object(std::size_t elements) = 0;
    virtual bool key(std::string& name) = 0;
    virtual bool end_object() = 0;
    virtual bool start_array(std::size_t elements) = 0;
    virtual bool end_array() = 0;
    // The text's first fault, as "parse error at line 3, column 1: syntax error while parsing
    // value - unexpected '}'"; the reading stops.
    virtual bool parse_error(std::string message) = 0;
};

// Reads exactly one value (blanks around it allowed). True when the text was read to its end
// without a fault and without the handler stopping it.
bool read_json(std::string_view text, JsonEvents& events);

}  // namespace zonvo
