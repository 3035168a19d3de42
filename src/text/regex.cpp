// Wraps PCRE2 so that callers deal only in byte offsets, strings and Result. compile turns a
// pattern into an owned pcre2_code, and replace_all and find run it without changing it, each call
// using match data of its own. Failures while matching are not reported: replace_all falls back to
// the subject and find to no match. The code unit width must be defined before pcre2.h is
// included, as it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/regex.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "core/unicode.h"

namespace zonvo {

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

// The library returns a negative number when it has no complete text for the code; the bare number
// is shown then.
std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// These codes are negative and count downwards, so ERR1 is the upper bound and ERR21 the lower.
bool is_utf_error(int rc) { return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21; }

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

// The moves and the destructor are defined in this file because unique_ptr needs the complete
// Compiled to delete it. A moved-from Regex holds null and must not be used for matching.
Regex::Regex(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) {
        return fail("Failed to compile pattern: " + pcre2_message(error) + " at offset " + std::to_string(offset));
    }
    // Without JIT support the interpreter answers the same; only speed differs.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto compiled = std::make_unique<Compiled>();
    compiled->code = code;
    return Regex(std::move(compiled));
}

Regex Regex::compile_or_die(std::string_view pattern) {
    auto regex = compile(pattern);
    if (!regex) {
        // The precision limits the output to the view's length, since a string_view need not end
        // in a zero byte.
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(), regex.error().c_str());
        std::abort();
    }
    return std::move(*regex);
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out(subject.size() + 16, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Goes in as the buffer's capacity and comes back as the result's length, so it is set
        // afresh on each attempt.
        PCRE2_SIZE length = out.size();
        int rc = pcre2_substitute(
            compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
            PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
            reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return out;
        }
        if (rc == PCRE2_ERROR_NOMEMORY) {
            // On overflow, length holds the size needed, with the closing zero. Three one-byte
            // matches in 10 bytes, each replaced by 12, need 10 - 3 + 36 + 1 = 44, more than the
            // first 26, so the second attempt gets 45.
            out.assign(length + 1, '\0');
            continue;
        }
        if (is_utf_error(rc)) {
            // Bad bytes become U+FFFD rather than stopping the clean-up.
            return replace_all(sanitize_utf8(subject), replacement);
        }
        break;
    }
    // Reached on other errors, such as a match limit; the caller sees the same as with no match.
    return std::string(subject);
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size()) return std::nullopt;
    MatchData match(compiled_->code);
    if (!match.data) return std::nullopt;
    int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                         match.data, nullptr);
    if (rc < 0) return std::nullopt;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    return RegexMatch{ovector[0], ovector[1]};
}

}  // namespace zonvo
