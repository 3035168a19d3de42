/*
 * Holds recognised segments between sends, so that a burst of them leaves as at most one final and
 * one interim event. add gathers, next_due tells when to ask again, and take_due or take_all
 * empties the gate.
 */
#include "transcription/transcript_gate.h"

#include <utility>

namespace zonvo {

TranscriptGate::TranscriptGate(std::chrono::milliseconds interval) : interval_(interval) {}

void TranscriptGate::add(LiveSegment segment) {
    if (segment.is_final) {
        if (!finals_.empty()) finals_ += ' ';
        finals_ += segment.text;
        // The final words are what the interim ones were guessing at.
        interim_.reset();
    } else {
        interim_ = std::move(segment.text);
    }
}

std::vector<StreamingTranscriptPayload> TranscriptGate::take_due(Clock::time_point now) {
    if (finals_.empty() && !interim_) return {};
    // With the 50 ms default, events sent at 100 ms hold back the next ones until 150 ms.
    if (last_sent_ && now < *last_sent_ + interval_) return {};
    last_sent_ = now;
    return take_all();
}

std::vector<StreamingTranscriptPayload> TranscriptGate::take_all() {
    std::vector<StreamingTranscriptPayload> out;
    if (!finals_.empty()) out.push_back({std::exchange(finals_, std::string()), true});
    if (interim_) out.push_back({std::move(*interim_), false});
    interim_.reset();
    return out;
}

std::optional<TranscriptGate::Clock::time_point> TranscriptGate::next_due() const {
    if (finals_.empty() && !interim_) return std::nullopt;
    // Nothing was sent yet, so the clock's epoch stands for "due at once".
    if (!last_sent_) return Clock::time_point{};
    return *last_sent_ + interval_;
}

}  // namespace zonvo
