#pragma once
// The CLIPBOARD selection on X11. X11 keeps no clipboard contents of its own: the owner serves
// them on request, so a thread of ours owns the selection from a hidden window and answers
// requests (TARGETS, the text targets and any saved formats, large ones in INCR steps) for as long
// as the contents are ours.
#include <memory>
#include <mutex>

#include "platform/clipboard.h"

namespace zonvo {

class X11Clipboard : public Clipboard {
public:
    X11Clipboard();
    ~X11Clipboard() override;

    Result<ClipboardContents> read_all(std::chrono::milliseconds bound, std::size_t max_bytes) override;
    Status set(ClipboardContents contents) override;
    Status clear() override;
    std::uint64_t deliveries() override;
    bool wait_for_delivery(std::uint64_t since, std::chrono::milliseconds bound) override;

    struct Owner;

private:
    Result<Owner*> owner();
    std::mutex mutex_;
    std::unique_ptr<Owner> owner_;  // started on first use
};

}  // namespace zonvo
