#pragma once
// What the page is shown of a service that talks fast. Every recognised segment could be an event
// of its own, but a chatty or hostile service sends tens of thousands a second, and each event
// costs the page memory and work. So the events go out at most once per interval: the final
// segments that came meanwhile as one final event (joined by blanks, as the page joins them), then
// the newest interim segment, unless a final one has replaced it. The page shows the same words;
// only the interim texts nobody could have read are left out.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "transcription/live_wire.h"
#include "transcription/streaming_transcript.h"

namespace zonvo {

inline constexpr std::chrono::milliseconds kTranscriptEventInterval{50};

class TranscriptGate {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TranscriptGate(std::chrono::milliseconds interval = kTranscriptEventInterval);

    void add(LiveSegment segment);
    // The events to send at `now`: everything held, once the interval since the last events has
    // passed (at once for the first); nothing otherwise.
    std::vector<StreamingTranscriptPayload> take_due(Clock::time_point now);
    // Everything held, whatever the time: for the end of the stream.
    std::vector<StreamingTranscriptPayload> take_all();
    // When something is held: the moment it becomes due.
    std::optional<Clock::time_point> next_due() const;

  private:
    std::chrono::milliseconds interval_;
    std::string finals_;
    std::optional<std::string> interim_;
    std::optional<Clock::time_point> last_sent_;
};

}  // namespace zonvo
