// The import document reader and its checks. A document that passes them describes data the
// store accepts, and that data written out again as a backup must read back and pass as well.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/export_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = zonvo::read_export_document(text);
    if (!document) return 0;
    if (!zonvo::check_import(text, *document)) return 0;
    auto written = zonvo::write_export_json(document->data);
    if (!written) __builtin_trap();
    auto again = zonvo::read_export_document(*written);
    if (!again) __builtin_trap();
    if (written->size() <= zonvo::kMaxImportBytes && !zonvo::check_import(*written, *again)) {
        __builtin_trap();
    }
    return 0;
}
