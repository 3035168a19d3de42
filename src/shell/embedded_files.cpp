/*
 * Looks up compiled-in files by path, unpacks them with Brotli and gathers the script hashes for a
 * page. The lookup returns a pointer into the caller's table, and unpacking that entry builds a
 * new string on each call. No state is kept between calls.
 */
#include "shell/embedded_files.h"

#include <algorithm>

#include <brotli/decode.h>

namespace zonvo {

const EmbeddedFile* find_embedded_file(const EmbeddedFiles& files, std::string_view path) {
    // The binary search needs the table sorted by path in byte order; in an unsorted one it could
    // miss existing files.
    auto it = std::lower_bound(files.files.begin(), files.files.end(), path,
                               [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    if (it == files.files.end() || it->path != path) return nullptr;
    return &*it;
}

Result<std::string> decompress_embedded_file(const EmbeddedFile& file) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return fail("Failed to decompress " + std::string(file.path) + ": out of memory");
    std::string out;
    const std::uint8_t* next_in = file.brotli.data();
    std::size_t avail_in = file.brotli.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t old_size = out.size();
        std::size_t chunk = std::max<std::size_t>(file.brotli.size() * 4, 4096);
        out.resize(old_size + chunk);
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + old_size);
        std::size_t avail_out = chunk;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Cuts off the unused part: with 8000 bytes offered and 3000 left over, 5000 are kept.
        out.resize(old_size + chunk - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Truncated data ends the loop asking for more input, and bytes after the stream's end remain
    // in avail_in; both count as corrupt.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
        return fail("Failed to decompress " + std::string(file.path) + ": corrupt data");
    }
    return out;
}

std::vector<std::string_view> policy_hashes(const EmbeddedFiles& files, std::string_view html_path) {
    std::vector<std::string_view> out(files.script_hashes.begin(), files.script_hashes.end());
    for (const auto& page : files.inline_hashes) {
        if (page.page == html_path) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    }
    return out;
}

}  // namespace zonvo
