#include "text/text_injection.h"

#include <optional>
#include <thread>

#include "core/logging.h"
#include "text/unicode_chars.h"

namespace zonvo {

namespace {

constexpr const char* kLogTarget = "zonvo_lib::injection";

bool passes_filter(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r') return true;
    return c >= 32 && !(c >= 127 && c <= 159);
}

Status paste_keys(KeySender& keys) {
    KeyInjector injector(keys);  // Control never stays down, whichever step fails
    if (auto s = injector.press(Key::control()); !s) return s;
    if (auto s = injector.click(Key::typing(U'v')); !s) return s;
    return injector.release(Key::control());
}

}  // namespace

std::string filter_injection_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = next_char(text, pos);
        if (!passes_filter(c)) continue;
        if (c == U'\uFFFD' && pos - start == 1) {
            append_char(out, c);  // an invalid byte: keep a visible replacement, never the raw byte
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

Status inject_text(Clipboard& clipboard, KeySender& keys, std::string_view text, const InjectionTiming& timing) {
    if (text.size() > kMaxInjectionBytes) {
        return fail("Text too long for injection: " + std::to_string(text.size()) + " bytes (max " +
                    std::to_string(kMaxInjectionBytes) + ")");
    }
    if (text.empty()) return ok();
    std::string filtered = filter_injection_text(text);
    if (filtered.empty()) return ok();

    // Everything the clipboard offered, so an image or rich text survives the paste too.
    std::optional<ClipboardContents> saved;
    if (auto previous = clipboard.read_all(timing.read_bound, kMaxSavedClipboardBytes)) {
        saved = std::move(*previous);
    } else {
        log_warn(kLogTarget, "Could not read the clipboard before pasting", {log_display("error", previous.error())});
    }

    if (auto set = clipboard.set(ClipboardContents::from_text(std::move(filtered))); !set) {
        return fail("Failed to set clipboard: " + set.error());
    }
    std::this_thread::sleep_for(timing.after_set);
    Status pasted = paste_keys(keys);
    std::this_thread::sleep_for(timing.after_keys);

    // From here on the user's clipboard goes back whether the keys went through or not.
    Status restored = saved && !saved->empty() ? clipboard.set(std::move(*saved)) : clipboard.clear();
    if (!restored) {
        log_warn(kLogTarget, "Could not restore the clipboard", {log_display("error", restored.error())});
    }
    if (!pasted) return fail("Key error: " + pasted.error());
    return ok();
}

}  // namespace zonvo
