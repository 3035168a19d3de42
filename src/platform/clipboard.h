#pragma once
// The desktop clipboard as the text injection needs it: read everything it offers, put something
// on it, give it up.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace zonvo {

// One representation of the clipboard's contents, kept as the owner offered it.
struct ClipboardFormat {
    std::string target;  // what a reader asks for: "UTF8_STRING", "image/png", ...
    std::string type;    // the type the owner answered with
    int format = 8;      // item size in bits: 8, 16 or 32
    // The items; 32-bit items are kept as the platform hands them over (C longs on X11).
    std::string data;
};

struct ClipboardContents {
    // Served as every text target; used when putting our own text on the clipboard.
    std::optional<std::string> text;
    std::vector<ClipboardFormat> formats;

    bool empty() const { return !text && formats.empty(); }
    std::size_t byte_size() const;
    static ClipboardContents from_text(std::string text);
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Whatever the clipboard holds now, in every format it offers, waiting at most `bound` for its
    // owner and keeping at most `max_bytes` in all (formats beyond that are left out). An empty
    // clipboard gives empty contents.
    virtual Result<ClipboardContents> read_all(std::chrono::milliseconds bound, std::size_t max_bytes) = 0;
    // Makes the contents the clipboard's, served until someone else takes it.
    virtual Status set(ClipboardContents contents) = 0;
    // Leaves the clipboard empty if it still holds what we put there.
    virtual Status clear() = 0;

    // How many times a reader has taken the contents we put there (a format, not just the list of
    // them); 0 where the platform cannot tell.
    virtual std::uint64_t deliveries() { return 0; }
    // Waits at most `bound` for deliveries() to grow past `since`; true once it has, and at once
    // where the platform cannot tell.
    virtual bool wait_for_delivery(std::uint64_t since, std::chrono::milliseconds bound) {
        (void)since;
        (void)bound;
        return true;
    }
};

inline std::size_t ClipboardContents::byte_size() const {
    std::size_t total = text ? text->size() : 0;
    for (const auto& f : formats) total += f.data.size();
    return total;
}

inline ClipboardContents ClipboardContents::from_text(std::string text) {
    ClipboardContents contents;
    contents.text = std::move(text);
    return contents;
}

}  // namespace zonvo
