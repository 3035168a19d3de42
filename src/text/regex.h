#pragma once
// Perl-style regular expressions over UTF-8 (PCRE2 with UTF and UCP: \b, \w, \s and (?i) have their
// Unicode meanings, alternatives are tried left to right). A compiled pattern is immutable and may
// be used from several threads at once.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zonvo {

struct RegexMatch {
    std::size_t start = 0;
    std::size_t end = 0;
};

class Regex {
public:
    static Result<Regex> compile(std::string_view pattern);
    // For the program's own fixed patterns: one that does not compile is a bug, so it ends the
    // process with the pattern and the cause on standard error.
    static Regex compile_or_die(std::string_view pattern);

    // Every non-overlapping match, left to right, replaced by the literal text.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    std::optional<RegexMatch> find(std::string_view subject, std::size_t from = 0) const;

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

private:
    struct Compiled;
    explicit Regex(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace zonvo
