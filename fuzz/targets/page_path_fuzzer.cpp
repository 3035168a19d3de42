// Which embedded file answers a request target: always one of the table's own files, whatever
// the target spells (dot segments, percent escapes, queries, fragments).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/embedded_files.h"
#include "shell/page_server.h"

namespace {

constexpr std::array<zonvo::EmbeddedFile, 5> kFiles = {{
    {"/_app/immutable/start.js", {}},
    {"/favicon.png", {}},
    {"/index.html", {}},
    {"/minibar.html", {}},
    {"/minibar/index.html", {}},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const zonvo::EmbeddedFiles files{kFiles, {}, {}};
    auto path = zonvo::resolve_page_path(files, target);
    if (!path || !zonvo::find_embedded_file(files, *path)) __builtin_trap();
    (void)zonvo::percent_decode(target);
    (void)zonvo::content_type_for(target);
    return 0;
}
