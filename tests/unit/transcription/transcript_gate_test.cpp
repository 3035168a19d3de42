// What reaches the page of a fast-talking service: at most one batch of events per interval, the
// words the page shows unchanged.
#include "transcription/transcript_gate.h"

#include <gtest/gtest.h>

namespace zonvo {
namespace {

using namespace std::chrono_literals;
using Clock = TranscriptGate::Clock;

std::vector<Json> as_json(const std::vector<StreamingTranscriptPayload>& events) {
    std::vector<Json> out;
    for (const auto& e : events) out.push_back(streaming_transcript_to_json(e));
    return out;
}

Json final_event(const std::string& text) {
    return Json{{"text", text}, {"is_final", true}};
}
Json interim_event(const std::string& text) {
    return Json{{"text", text}, {"is_final", false}};
}

TEST(TranscriptGate, SendsAtOnceWhenQuietThenAtMostOnceAnInterval) {
    TranscriptGate gate(50ms);
    const Clock::time_point t0{10s};
    EXPECT_TRUE(gate.take_due(t0).empty());
    EXPECT_FALSE(gate.next_due());

    gate.add({"so the", false});
    EXPECT_EQ(as_json(gate.take_due(t0)), (std::vector<Json>{interim_event("so the")}));

    // Within the interval: held, the newest interim replacing the older ones.
    gate.add({"so the meet", false});
    gate.add({"so the meeting", false});
    EXPECT_TRUE(gate.take_due(t0 + 49ms).empty());
    EXPECT_EQ(gate.next_due(), t0 + 50ms);
    EXPECT_EQ(as_json(gate.take_due(t0 + 50ms)),
              (std::vector<Json>{interim_event("so the meeting")}));

    // Finals gathered meanwhile go out as one, before the interim that came after them; an
    // interim that a final replaced is not sent at all.
    gate.add({"so the meeting moves", false});
    gate.add({"So the meeting moves.", true});
    gate.add({"To", false});
    gate.add({"To Thursday.", true});
    gate.add({"it is", false});
    EXPECT_TRUE(gate.take_due(t0 + 60ms).empty());
    EXPECT_EQ(as_json(gate.take_due(t0 + 100ms)),
              (std::vector<Json>{final_event("So the meeting moves. To Thursday."),
                                 interim_event("it is")}));

    // A final replaces the interim held before it.
    gate.add({"it is lat", false});
    gate.add({"It is late.", true});
    EXPECT_EQ(as_json(gate.take_all()), (std::vector<Json>{final_event("It is late.")}));
    EXPECT_TRUE(gate.take_all().empty());
    EXPECT_FALSE(gate.next_due());
}

}  // namespace
}  // namespace zonvo
