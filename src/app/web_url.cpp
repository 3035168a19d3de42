/*
 * Turns the text of an absolute URL into a WebUrl and writes one back. parse_web_url reads the
 * scheme and, for http, https, ws, wss and ftp, cuts the rest into authority, path, query and
 * fragment; other schemes, file included, keep what follows the colon in path. The host goes
 * through parse_web_host, which sends bracketed text to the IPv6 parser and decodes the rest,
 * converts it to ASCII and, when it ends in a number, reads it as IPv4. Failures travel up as
 * Result errors, and no state is kept between calls.
 */
#include "app/web_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <idn2.h>

namespace zonvo {

namespace {

// Plain range tests: unlike std::isalpha they ignore the C locale and accept negative char values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Changes A to Z only, so the bytes of a UTF-8 sequence pass through untouched.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

// Also decides which schemes are special: apart from file, having an entry here is what makes a
// scheme so, and thereby has its URL parsed in full.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

enum class EncodeSet { Path, SpecialQuery, Fragment, Userinfo };

// The percent sign is in none of the sets, so escapes already in the text stay as they are: "%20"
// does not become "%2520". Control bytes, DEL and the bytes of non-ASCII characters are escaped
// whatever the set.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c <= 0x1f || c > 0x7e) return true;
    switch (set) {
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
                   c == '}';
        case EncodeSet::Userinfo:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
                   c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
                   c == ']' || c == '^' || c == '|';
    }
    return false;
}

// Works byte by byte: "é" is C3 A9 in UTF-8 and comes out as "%C3%A9". Reading the bytes as
// unsigned keeps the shifted index between 0 and 15.
std::string encode(std::string_view s, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (needs_encoding(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Returns -1 for anything but a hex digit. ipv4_number uses it for decimal and octal too and
// checks the digit against the radix itself.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the sign; "%4" at the end, or "%zz", is copied as
        // it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Steps over both digits. The output is not decoded again, so "%2541" gives "%41",
                // not "A".
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence; 0 marks a stray continuation byte or a
        // byte that cannot lead.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the
            // euro sign.
            cp = (cp << 6) | (d & 0x3f);
        }
        // Refuses overlong forms (C0 AF would be a second spelling of "/"), values past U+10FFFF
        // and surrogates.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += n;
    }
    return true;
}

// ---- IPv4 ----

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        // A leading zero means octal: "010" is 8, and "08" fails because 8 is no octal digit. A
        // lone "0" stays decimal.
        radix = 8;
        part.remove_prefix(1);
    }
    // Reached by a bare "0x", which counts as zero; a part that was empty from the start has
    // failed above.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = hex_value(c);
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // The cap lies above 2^32, the highest limit parse_ipv4 compares with, so a capped value
        // is still refused.
        if (value > 0xffffffffffULL) value = 0xffffffffffULL;  // already too large; keep it from wrapping
    }
    return value;
}

// Gives at least one part, so callers may use back(): "" yields one empty part, "a." yields "a"
// and "". The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is ignored, so "1.2.3.4." still counts as an address.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4 address with too many parts");
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    // The last part's range depends on the count: below 2^32 when alone, below 65536 as the third,
    // below 256 as the fourth.
    std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
           std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// ---- IPv6 ----

Result<std::string> parse_ipv6(std::string_view inner) {
    std::array<unsigned char, 16> bytes{};
    std::string text(inner);
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return fail("invalid IPv6 address");
    std::array<std::uint16_t, 8> pieces{};
    // The bytes are in network order, high byte first, so this gives the same pieces on any
    // machine.
    for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // After an earlier piece one ":" is already written and a second completes the pair;
            // at the start both are needed.
            out += i == 0 ? "::" : ":";
            // The loop's own ++i makes the last step past the run.
            i += best_len - 1;
            continue;
        }
        std::string piece;
        std::uint16_t v = pieces[i];
        // Takes hex digits from the low end, so leading zeros are left out; the do-while still
        // prints a zero piece as "0".
        do {
            piece.insert(piece.begin(), kHex[v & 15]);
            v >>= 4;
        } while (v);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Includes the percent sign: one that is left after the host's single decoding pass makes the host
// fail.
bool forbidden_domain_code_point(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    constexpr std::string_view kForbidden = "#/:<>?@[\\]^|%";
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Plain ASCII names are only lower-cased. A name with an "xn--" label goes through libidn2 even
// though it is ASCII, so that a malformed label is refused.
Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string low = ascii_lower(domain);
        bool punycode = false;
        for (auto label : split_dots(low)) punycode = punycode || label.starts_with("xn--");
        if (!punycode) return low;
    }
    // Percent-decoding may have produced arbitrary bytes, while libidn2 expects UTF-8 here.
    if (!valid_utf8(domain)) return fail("host is not valid UTF-8");
    char* out = nullptr;
    // Non-transitional processing keeps letters such as "ß" distinct in the Punycode instead of
    // turning them into "ss".
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return fail(std::string("invalid international host: ") + idn2_strerror(rc));
    std::string result(out);
    // The library allocated the buffer, so it is copied first and then released with the library's
    // own function.
    idn2_free(out);
    if (result.empty()) return fail("empty host");
    return ascii_lower(result);
}

// Credentials are held percent-encoded, the host normalised, and the port unset when it is the
// scheme's default.
struct Authority {
    std::string username, password;
    std::string host;
    std::optional<std::uint16_t> port;
};

Result<Authority> parse_authority(std::string_view text, std::string_view scheme) {
    Authority a;
    std::size_t at = text.rfind('@');
    std::string_view hostport = text;
    if (at != std::string_view::npos) {
        std::string_view userinfo = text.substr(0, at);
        std::size_t colon = userinfo.find(':');
        a.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        // Only the first colon separates; later ones belong to the password and are written as
        // "%3A".
        if (colon != std::string_view::npos) a.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        hostport = text.substr(at + 1);
        if (hostport.empty()) return fail("credentials without a host");
    }
    // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" is split at the colon
    // after the bracket.
    bool in_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') in_brackets = true;
        else if (hostport[i] == ']') in_brackets = false;
        else if (hostport[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host = hostport.substr(0, colon);
    if (host.empty()) return fail("no host");
    auto parsed = parse_web_host(host);
    if (!parsed) return fail(parsed.error());
    a.host = std::move(*parsed);
    if (colon != std::string_view::npos) {
        std::string_view port = hostport.substr(colon + 1);
        // An empty port, as in "example.com:", counts as none given.
        if (!port.empty()) {
            std::uint32_t value = 0;
            for (char c : port) {
                if (!is_digit(c)) return fail("invalid port");
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                // Tested after each digit, so value stays at or below 655359 and cannot wrap
                // however long the text is.
                if (value > 65535) return fail("port out of range");
            }
            // With https, 443 is dropped and 8443 is kept.
            if (default_port(scheme) != value) a.port = static_cast<std::uint16_t>(value);
        }
    }
    return a;
}

// Path segments are not decoded, so the escaped spelling of a dot has to be recognised here and in
// double_dot.
bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool double_dot(std::string_view s) {
    auto l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path of a special URL: "\" separates like "/", dot segments are resolved.
std::string parse_special_path(std::string_view input) {
    std::vector<std::string> segments;
    if (!input.empty()) input.remove_prefix(1);  // the separator that ended the authority
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = input.find_first_of("/\\", start);
        bool last = sep == std::string_view::npos;
        std::string_view segment = input.substr(start, last ? std::string_view::npos : sep - start);
        if (double_dot(segment)) {
            // At the root there is nothing to remove, and ".." is dropped.
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end leaves a trailing slash: "/a/b/.." becomes "/a/".
            if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(encode(segment, EncodeSet::Path));
        }
        if (last) break;
        start = sep + 1;
    }
    std::string path;
    for (const auto& s : segments) path += "/" + s;
    return path.empty() ? "/" : path;
}

}  // namespace

bool WebUrl::is_special() const { return special(scheme); }

Result<std::string> parse_web_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Decoding comes before the character check, so "%2F" is seen as "/" and refused.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return fail(ascii.error());
    for (unsigned char c : *ascii) {
        if (forbidden_domain_code_point(c)) return fail("forbidden character in host");
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return *ascii;
}

Result<WebUrl> parse_web_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    WebUrl url;
    std::size_t colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return fail("not an absolute URL");
    for (std::size_t i = 1; i < colon; ++i) {
        char c = input[i];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return fail("not an absolute URL");
    }
    url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);

    // No host is set on this way out, and href() gives back the scheme, the colon and the
    // untouched rest.
    if (!url.is_special() || url.scheme == "file") {
        url.path = std::string(rest);
        return url;
    }

    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::size_t end = rest.find_first_of("/\\?#");
    auto authority = parse_authority(rest.substr(0, end), url.scheme);
    if (!authority) return fail(authority.error());
    url.username = std::move(authority->username);
    url.password = std::move(authority->password);
    url.host = std::move(authority->host);
    url.port = authority->port;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    // The fragment is cut off before the query is looked for, because a "?" after the "#" belongs
    // to the fragment.
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = encode(rest.substr(question + 1), EncodeSet::SpecialQuery);
        rest = rest.substr(0, question);
    }
    url.path = parse_special_path(rest);
    return url;
}

// Joins the parts without encoding them again; parse_web_url has already escaped those that need
// it.
std::string WebUrl::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace zonvo
