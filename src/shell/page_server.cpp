/*
 * Turns a request target into an answer from the embedded files. serve_page first resolves the
 * target to a path in the table, then decompresses that file and derives the content type from the
 * resolved path. For HTML it also joins the configured policy with the hashes of that page. No
 * state is kept between requests; everything comes from the table and policy passed in.
 */
#include "shell/page_server.h"

#include <algorithm>
#include <array>

namespace zonvo {

namespace {

// Gives -1 for anything but a hex digit, so that a caller can tell it from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

PageResponse plain(int status, std::string text) {
    PageResponse r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(text);
    return r;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist before they are read, so a "%4" at the end of the text is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits, so decoded output is never decoded again: "%2541" becomes
                // "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::string_view> resolve_page_path(const EmbeddedFiles& files, std::string_view target) {
    // Query and fragment are cut off before decoding, so an encoded "%3F" stays part of the name
    // instead of starting a query.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string name;
    if (decoded.empty()) name = "index.html";
    else name = decoded.front() == '/' ? decoded.substr(1) : decoded;

    // For "/about" these are "/about", "/about.html", "/about/index.html" and the start page.
    // Because of the last one, an unknown path, even a missing image, is answered with the start
    // page and not with an error.
    const std::array<std::string, 4> candidates = {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                                   "/index.html"};
    for (const auto& candidate : candidates) {
        // Returns the table's own path, because the candidate strings end with this call; the view
        // is good only as long as the table is.
        if (const EmbeddedFile* f = find_embedded_file(files, candidate)) return f->path;
    }
    return std::nullopt;
}

std::string compose_policy(std::span<const CspDirective> configured, std::span<const std::string_view> hashes) {
    std::vector<CspDirective> directives(configured.begin(), configured.end());
    auto script = std::find_if(directives.begin(), directives.end(),
                               [](const CspDirective& d) { return d.name == "script-src"; });
    // Without a configured script-src one is appended, so that the hashes have a place to go. The
    // iterator is set again because push_back may move the elements.
    if (script == directives.end()) {
        directives.push_back({"script-src", {}});
        script = directives.end() - 1;
    }
    // Skips a source already listed, so a configured 'self' or a repeated hash appears once.
    auto add = [&](std::string_view source) {
        if (std::find(script->sources.begin(), script->sources.end(), source) == script->sources.end()) {
            script->sources.emplace_back(source);
        }
    };
    add("'self'");
    for (auto h : hashes) add(h);

    std::string text;
    for (const auto& d : directives) {
        if (!text.empty()) text += "; ";
        text += d.name;
        for (const auto& s : d.sources) {
            text += ' ';
            text += s;
        }
    }
    return text;
}

std::string content_type_for(std::string_view path) {
    struct Type {
        std::string_view suffix, type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
    };
    // The comparison is case-sensitive: "logo.png" is image/png, but "logo.PNG" falls through to
    // application/octet-stream.
    for (const auto& t : kTypes) {
        if (ends_with(path, t.suffix)) return std::string(t.type);
    }
    return "application/octet-stream";
}

PageResponse serve_page(const EmbeddedFiles& files, std::span<const CspDirective> policy, std::string_view target) {
    auto path = resolve_page_path(files, target);
    if (!path) return plain(404, "Not Found");
    // The path was just found in this same table, which is why the result is used without a null
    // test.
    const EmbeddedFile* file = find_embedded_file(files, *path);
    auto body = decompress_embedded_file(*file);
    if (!body) return plain(500, body.error());

    PageResponse r;
    r.file = std::string(*path);
    r.content_type = content_type_for(*path);
    r.body = std::move(*body);
    // Judged by the file that answered, not by the request: "/about" answered by "/about.html"
    // gets the policy and the hashes of that file.
    if (ends_with(*path, ".html")) {
        auto hashes = policy_hashes(files, *path);
        r.policy = compose_policy(policy, hashes);
    }
    return r;
}

}  // namespace zonvo
