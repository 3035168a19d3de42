#pragma once
// The front-end's build output, compiled into the program: each file Brotli-compressed under its
// path, plus the SHA-256 hashes that the page server adds to the pages' script-src.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zonvo {

struct EmbeddedFile {
    std::string_view path;  // "/index.html": leading "/", "/" separators, compared exactly
    std::span<const std::uint8_t> brotli;
};

// The hashes of one page's inline script elements.
struct InlineScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct EmbeddedFiles {
    std::span<const EmbeddedFile> files;  // sorted by path, byte order
    // "'sha256-<base64>'" for every script file of the build, in the build's walking order.
    std::span<const std::string_view> script_hashes;
    std::span<const InlineScriptHashes> inline_hashes;
};

// Exact lookup: nothing for any path that is not a file of the build.
const EmbeddedFile* find_embedded_file(const EmbeddedFiles& files, std::string_view path);

// A fresh copy of the file's bytes.
Result<std::string> decompress_embedded_file(const EmbeddedFile& file);

// The script-file hashes followed by the inline-script hashes of that page.
std::vector<std::string_view> policy_hashes(const EmbeddedFiles& files, std::string_view html_path);

// The table generated from frontend/build when the program is built.
const EmbeddedFiles& embedded_frontend_files();

}  // namespace zonvo
