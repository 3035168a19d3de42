// Build step: turns the front-end's build folder into a C++ source holding every file
// Brotli-compressed under its path, with the SHA-256 hashes of the script files and of each page's
// inline scripts in the form the content security policy uses.
//   zonvo_embed_frontend <build folder> <output .cpp> <function name>
// A missing folder gives an empty table (the program then answers every page with "not found").
// The output is rewritten only when its text changes, so an unchanged front-end rebuilds nothing.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;  // "/index.html"
    std::string bytes;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
    return s.str();
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string policy_hash(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string compress(const std::string& bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// The text of every <script> element that has text, exactly as written in the file.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::string low = lower(html);
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = low.find("<script", pos);
        if (open == std::string::npos) break;
        char after = open + 7 < low.size() ? low[open + 7] : '\0';
        if (!(after == '>' || std::isspace(static_cast<unsigned char>(after)) || after == '/')) {
            pos = open + 7;
            continue;
        }
        std::size_t tag_end = low.find('>', open);
        if (tag_end == std::string::npos) break;
        std::size_t close = low.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        std::string text = html.substr(tag_end + 1, close - tag_end - 1);
        if (!text.empty()) out.push_back(text);
        pos = close + 8;
    }
    return out;
}

// Three-digit octal escapes never run into a following character.
std::string literal(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2 + 2);
    out += '"';
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            ++line;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
            line += 4;
        }
        if (line >= 100) {
            out += "\"\n\"";
            line = 0;
        }
    }
    out += '"';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <build folder> <output .cpp> <function name>\n";
        return 2;
    }
    fs::path root = argv[1];
    fs::path output = argv[2];
    std::string function = argv[3];

    std::vector<Entry> entries;
    try {
        if (fs::is_directory(root)) {
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
                if (!it->is_regular_file()) continue;
                std::string rel = fs::relative(it->path(), root).generic_string();
                entries.push_back({"/" + rel, read_file(it->path())});
            }
        } else {
            std::cerr << "zonvo_embed_frontend: " << root << " does not exist; embedding no front-end files\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "zonvo_embed_frontend: " << e.what() << "\n";
        return 1;
    }

    // Hashes follow the walking order with names compared without regard to case; the table itself
    // is sorted by bytes for the exact lookup.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        auto la = lower(a.path), lb = lower(b.path);
        return la != lb ? la < lb : a.path < b.path;
    });
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> inline_hashes;
    for (const auto& e : entries) {
        if (ends_with(e.path, ".js")) script_hashes.push_back(policy_hash(e.bytes));
        if (ends_with(e.path, ".html")) {
            std::vector<std::string> hashes;
            for (const auto& text : inline_scripts(e.bytes)) hashes.push_back(policy_hash(text));
            if (!hashes.empty()) inline_hashes.emplace_back(e.path, std::move(hashes));
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    std::ostringstream out;
    out << "// Generated by zonvo_embed_frontend; do not edit.\n"
        << "#include \"shell/embedded_files.h\"\n\nnamespace zonvo {\nnamespace {\n\n";
    std::size_t raw_total = 0, packed_total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string packed;
        try {
            packed = compress(entries[i].bytes);
        } catch (const std::exception& e) {
            std::cerr << "zonvo_embed_frontend: " << entries[i].path << ": " << e.what() << "\n";
            return 1;
        }
        raw_total += entries[i].bytes.size();
        packed_total += packed.size();
        out << "const char kData" << i << "[] =\n" << literal(packed) << ";\n"
            << "constexpr std::size_t kSize" << i << " = " << packed.size() << ";\n\n";
    }
    if (!entries.empty()) {
        out << "const EmbeddedFile kFiles[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out << "    {" << literal(entries[i].path) << ", {reinterpret_cast<const std::uint8_t*>(kData" << i
                << "), kSize" << i << "}},\n";
        }
        out << "};\n";
    }
    if (!script_hashes.empty()) {
        out << "const std::string_view kScriptHashes[] = {\n";
        for (const auto& h : script_hashes) out << "    " << literal(h) << ",\n";
        out << "};\n";
    }
    for (std::size_t i = 0; i < inline_hashes.size(); ++i) {
        out << "const std::string_view kInline" << i << "[] = {\n";
        for (const auto& h : inline_hashes[i].second) out << "    " << literal(h) << ",\n";
        out << "};\n";
    }
    if (!inline_hashes.empty()) {
        out << "const InlineScriptHashes kInline[] = {\n";
        for (std::size_t i = 0; i < inline_hashes.size(); ++i) {
            out << "    {" << literal(inline_hashes[i].first) << ", kInline" << i << "},\n";
        }
        out << "};\n";
    }
    out << "\nconst EmbeddedFiles kTable{\n"
        << "    " << (entries.empty() ? "{}" : "kFiles") << ",\n"
        << "    " << (script_hashes.empty() ? "{}" : "kScriptHashes") << ",\n"
        << "    " << (inline_hashes.empty() ? "{}" : "kInline") << ",\n};\n\n"
        << "}  // namespace\n\nconst EmbeddedFiles& " << function << "() { return kTable; }\n\n}  // namespace zonvo\n";

    std::string text = out.str();
    std::error_code ec;
    if (fs::exists(output, ec)) {
        try {
            if (read_file(output) == text) return 0;
        } catch (...) {
        }
    }
    fs::create_directories(output.parent_path(), ec);
    fs::path tmp = output;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) {
            std::cerr << "zonvo_embed_frontend: cannot write " << tmp << "\n";
            return 1;
        }
    }
    fs::rename(tmp, output, ec);
    if (ec) {
        std::cerr << "zonvo_embed_frontend: cannot write " << output << ": " << ec.message() << "\n";
        return 1;
    }
    std::cout << "zonvo_embed_frontend: " << entries.size() << " files, " << raw_total << " bytes in " << packed_total
              << " bytes\n";
    return 0;
}
