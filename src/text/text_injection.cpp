#include "text/text_injection.h"

#include <optional>
#include <thread>

#include "core/dictation_turn.h"
#include "core/logging.h"
#include "store/text_measure.h"
#include "text/unicode_chars.h"

namespace zonvo {

namespace {

constexpr const char* kLogTarget = "zonvo_lib::injection";
constexpr std::string_view kKeyError = "Key error: ";

bool passes_filter(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r') return true;
    return c >= 32 && !(c >= 127 && c <= 159);
}

Status paste_keys(KeyInjector& injector) {
    if (auto s = injector.press(Key::control()); !s) return s;
    if (auto s = injector.click(Key::typing(U'v')); !s) return s;
    return injector.release(Key::control());
}

void log_paste_failed(std::string_view reason) {
    log_warn(kDictationLogTarget, "Paste failed", {log_text("reason", reason)});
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
        std::string error = "Text too long for injection: " + std::to_string(text.size()) +
                            " bytes (max " + std::to_string(kMaxInjectionBytes) + ")";
        log_paste_failed(error);
        return fail(error);
    }
    if (text.empty()) return ok();
    std::string filtered = filter_injection_text(text);
    if (filtered.empty()) return ok();
    const auto chars = static_cast<long long>(count_characters(filtered));
    log_info(kDictationLogTarget, "Paste started", {log_display("chars", chars)});

    // Everything the clipboard offered, so an image or rich text survives the paste too.
    std::optional<ClipboardContents> saved;
    if (auto previous = clipboard.read_all(timing.read_bound, kMaxSavedClipboardBytes)) {
        saved = std::move(*previous);
    } else {
        log_warn(kLogTarget, "Could not read the clipboard before pasting", {log_display("error", previous.error())});
    }

    if (auto set = clipboard.set(ClipboardContents::from_text(std::move(filtered))); !set) {
        std::string error = "Failed to set clipboard: " + set.error();
        log_paste_failed(error);
        return fail(error);
    }
    std::this_thread::sleep_for(timing.after_set);
    // Only a reader after the keys is the focused program (a clipboard manager reads at once).
    const std::uint64_t delivered_before = clipboard.deliveries();
    KeyInjector injector(keys);  // Control never stays down, whichever step fails
    Status pasted = paste_keys(injector);
    if (!pasted) (void)injector.finish();  // let go of Control at once
    std::this_thread::sleep_for(timing.after_keys);
    bool taken = false;
    if (pasted) {
        log_info(kDictationLogTarget, "Paste keys sent", {log_display("chars", chars)});
        taken = clipboard.wait_for_delivery(delivered_before, timing.delivery_bound);
        if (!taken) {
            log_info(kDictationLogTarget, "No program took the text from the clipboard in time",
                     {log_display("waited_ms",
                                  static_cast<long long>(
                                      (timing.after_keys + timing.delivery_bound).count()))});
        }
    }
    // A program that took the text has read the keys; a key code lent for the v of a layout
    // without one can go back now, or once a late program has had its time.
    if (auto finished = injector.finish(taken ? std::chrono::milliseconds(0) : timing.late_key_read); !finished) {
        log_warn(kLogTarget, "Could not put the keyboard back as it was", {log_display("error", finished.error())});
    }

    // From here on the user's clipboard goes back whether the keys went through or not.
    const bool had_contents = saved && !saved->empty();
    Status restored = had_contents ? clipboard.set(std::move(*saved)) : clipboard.clear();
    if (!restored) {
        log_warn(kLogTarget, "Could not restore the clipboard", {log_display("error", restored.error())});
    } else {
        log_info(kDictationLogTarget,
                 had_contents ? "Clipboard restored" : "Clipboard emptied, as it was before");
    }
    if (!pasted) {
        std::string error = std::string(kKeyError) + pasted.error();
        log_paste_failed(error);
        return fail(error);
    }
    return ok();
}

std::string_view injection_failure_kind(std::string_view error) {
    return error.starts_with(kKeyError) ? "key_error" : "";
}

}  // namespace zonvo
