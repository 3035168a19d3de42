// The voice-activity gate with a scripted detector: chunking at every rate, the counting of speech
// and silence, and what the recording keeps around the start of speech.
#include "audio/vad_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "audio/resample.h"

// Every allocation of this program is counted, so a test can see that the gate's hot path makes
// none.
namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

// GCC sees malloc and free meet through these replacements and takes them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace zonvo {
namespace {

// Probabilities by chunk number (0 past the end), and the chunks the gate handed over.
struct ScriptedDetector {
    std::vector<float> probabilities;
    std::vector<float> heard;  // every judged chunk, joined
    std::size_t fail_at = SIZE_MAX;

    ChunkClassifier classifier() {
        return [this](std::span<const float, kDetectorChunk> chunk) -> Result<float> {
            const std::size_t n = heard.size() / kDetectorChunk;
            heard.insert(heard.end(), chunk.begin(), chunk.end());
            if (n >= fail_at) return fail("model exploded");
            return n < probabilities.size() ? probabilities[n] : 0.0f;
        };
    }
    std::size_t chunks() const { return heard.size() / kDetectorChunk; }
};

// Distinct values, so any sample kept twice or out of order shows.
std::vector<float> numbered(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 100000) / 100000.0f - 0.5f;
    return v;
}

struct Fed {
    std::size_t started_frames = 0, ended_frames = 0;
    std::ptrdiff_t started_at = -1, ended_at = -1;  // frame numbers
};

Fed feed(VadGate& gate, const std::vector<float>& input, const ChunkClassifier& classify) {
    Fed fed;
    std::size_t frame = 0;
    for (std::size_t at = 0; at + kVadFrame <= input.size(); at += kVadFrame, ++frame) {
        auto changes =
            gate_frame(gate, std::span<const float>(input.data() + at, kVadFrame), classify);
        if (changes.started) {
            ++fed.started_frames;
            fed.started_at = static_cast<std::ptrdiff_t>(frame);
        }
        if (changes.ended) {
            ++fed.ended_frames;
            fed.ended_at = static_cast<std::ptrdiff_t>(frame);
        }
    }
    return fed;
}

std::vector<float> speech_from(std::size_t first, std::size_t count = SIZE_MAX) {
    std::vector<float> p(first, 0.1f);
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 4000); ++i) p.push_back(0.9f);
    return p;
}

TEST(VadCounting, SilentChunksThatEndSpeechFollowTheTimeout) {
    const struct {
        float secs;
        std::uint32_t chunks;
    } cases[] = {{2.5f, 78}, {1.0f, 31}, {0.032f, 1}, {0.01f, 1}, {0.0f, 1}, {-3.0f, 1}, {NAN, 1}};
    for (const auto& c : cases) EXPECT_EQ(silence_chunks_for(c.secs), c.chunks) << c.secs << " s";
}

TEST(VadCounting, SpeechStartsAboveOneHalfAndEndsAfterSeventyEightSilentChunks) {
    auto repeat = [](float p, std::size_t n) { return std::vector<float>(n, p); };
    auto join = [](std::initializer_list<std::vector<float>> parts) {
        std::vector<float> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* name;
        std::vector<float> probabilities;
        std::vector<std::pair<std::size_t, SpeechChange>> changes;
    } cases[] = {
        {"exactly one half is silence", repeat(0.5f, 200), {}},
        {"just above one half is speech", {0.5f, 0.5001f}, {{1, SpeechChange::Started}}},
        {"one speech chunk is enough",
         join({repeat(0.1f, 3), {0.9f}}),
         {{3, SpeechChange::Started}}},
        {"a longer run starts once", repeat(0.9f, 50), {{0, SpeechChange::Started}}},
        {"77 silent chunks do not end it",
         join({{0.9f}, repeat(0.1f, 77)}),
         {{0, SpeechChange::Started}}},
        {"the 78th does",
         join({{0.9f}, repeat(0.1f, 78)}),
         {{0, SpeechChange::Started}, {78, SpeechChange::Ended}}},
        {"one half counts toward the silence",
         join({{0.9f}, repeat(0.5f, 78)}),
         {{0, SpeechChange::Started}, {78, SpeechChange::Ended}}},
        {"speech in the silence starts the count again",
         join({{0.9f}, repeat(0.1f, 77), {0.8f}, repeat(0.1f, 78)}),
         {{0, SpeechChange::Started}, {156, SpeechChange::Ended}}},
        {"silence before any speech ends nothing", repeat(0.0f, 300), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechRuns runs;
        runs.silence_chunks = silence_chunks_for(2.5f);
        std::vector<std::pair<std::size_t, SpeechChange>> seen;
        for (std::size_t i = 0; i < c.probabilities.size(); ++i) {
            auto change = count_chunk(runs, c.probabilities[i]);
            if (change != SpeechChange::None) seen.emplace_back(i, change);
        }
        EXPECT_EQ(seen, c.changes);
    }
}

TEST(VadGate, ChunksOf32msAtSixteenKilohertzFromEveryRate) {
    const struct {
        std::uint32_t rate;
        std::size_t frames, chunks;
    } cases[] = {
        // 480 < 512 <= 960: the first chunk comes with the second frame.
        {16000, 1, 0},
        {16000, 2, 1},
        {16000, 3, 2},
        {16000, 16, 15},
        // One 8 kHz frame is 60 ms: one chunk, then one or two per frame.
        {8000, 1, 1},
        {8000, 2, 3},
        {8000, 3, 5},
        // 48 kHz frames are 10 ms (160 samples at 16 kHz).
        {48000, 3, 0},
        {48000, 4, 1},
        {48000, 16, 5},
        {44100, 10, 3},
        {44100, 100, 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        ScriptedDetector detector;
        VadGate gate = make_vad_gate(c.rate, 2.5f);
        const auto input = numbered(c.frames * kVadFrame);
        feed(gate, input, detector.classifier());
        EXPECT_EQ(detector.chunks(), c.chunks);
        // What the detector hears is the recorder's own 16 kHz version of the input.
        const auto expected = resample_to_16k(input, c.rate);
        ASSERT_LE(detector.heard.size(), expected.size());
        for (std::size_t i = 0; i < detector.heard.size(); ++i)
            ASSERT_EQ(detector.heard[i], expected[i]) << i;
        EXPECT_TRUE(gate.output.empty()) << "kept audio without speech";
    }
}

// The recording starts five chunks (160 ms) before the end of the first speech chunk and then holds
// every later sample exactly once: the input itself from there on.
TEST(VadGate, KeepsThePreRollThenEverySampleOnce) {
    const struct {
        std::uint32_t rate;
        std::size_t first_speech_chunk;
    } cases[] = {
        {16000, 0}, {16000, 3}, {16000, 4},  {16000, 5}, {16000, 9},  {16000, 20}, {8000, 0},
        {8000, 7},  {44100, 2}, {44100, 11}, {48000, 4}, {48000, 13}, {192000, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rate << " Hz, speech from chunk " << c.first_speech_chunk);
        ScriptedDetector detector;
        detector.probabilities = speech_from(c.first_speech_chunk);
        VadGate gate = make_vad_gate(c.rate, 2.5f);
        const std::size_t frames =
            (c.first_speech_chunk + 12) * kDetectorChunk * c.rate / kDetectorRate / kVadFrame + 2;
        const auto input = numbered(frames * kVadFrame);
        const Fed fed = feed(gate, input, detector.classifier());
        ASSERT_EQ(fed.started_frames, 1u);

        const std::size_t chunk_end = (c.first_speech_chunk + 1) * kDetectorChunk;
        const double ratio = static_cast<double>(c.rate) / kDetectorRate;
        const std::size_t start =
            chunk_end > 2560
                ? static_cast<std::size_t>(std::ceil(static_cast<double>(chunk_end - 2560) * ratio))
                : 0;
        const std::vector<float> expected(input.begin() + static_cast<std::ptrdiff_t>(start),
                                          input.end());
        ASSERT_EQ(gate.output.size(), expected.size());
        EXPECT_TRUE(gate.output == expected)
            << "the kept audio is not the input from sample " << start;
    }
}

TEST(VadGate, TheEndOfSpeechIsReportedOnceAndTheRecordingKeepsGoingUntilCaptureStops) {
    ScriptedDetector detector;
    // Speech in chunks 10 to 19, then silence; a chunk after the end would look like speech again.
    detector.probabilities = speech_from(10, 10);
    detector.probabilities.resize(20 + 78, 0.2f);
    detector.probabilities.resize(200, 0.95f);
    VadGate gate = make_vad_gate(16000, 2.5f);
    const auto input = numbered(400 * kVadFrame);
    const Fed fed = feed(gate, input, detector.classifier());
    EXPECT_EQ(fed.started_frames, 1u);
    EXPECT_EQ(fed.ended_frames, 1u);
    // The 78th silent chunk is chunk 97; it ends at 98 * 512 samples, inside frame 104.
    EXPECT_EQ(fed.ended_at, 104);
    EXPECT_EQ(detector.chunks(), 98u) << "chunks were judged after the end";
    EXPECT_TRUE(gate.runs.started);
    // Every frame after the end is still kept, without a hole.
    const std::size_t start = 11 * 512 - 2560;
    ASSERT_EQ(gate.output.size(), input.size() - start);
    EXPECT_TRUE(std::equal(gate.output.begin(), gate.output.end(), input.begin() + start));

    // The short piece left in the frame buffer when capture ends is kept too.
    const std::vector<float> rest{0.25f, -0.25f};
    gate_finish(gate, rest);
    EXPECT_EQ(gate.output.back(), -0.25f);
}

TEST(VadGate, ADetectorThatFailsCountsAsSilence) {
    ScriptedDetector detector;
    detector.probabilities = speech_from(0);
    detector.fail_at = 3;
    VadGate gate = make_vad_gate(16000, 0.2f);  // six silent chunks end it
    const Fed fed = feed(gate, numbered(60 * kVadFrame), detector.classifier());
    EXPECT_EQ(fed.started_frames, 1u);
    EXPECT_EQ(fed.ended_frames, 1u);
    EXPECT_EQ(detector.chunks(), 4u) << "a failed detector was asked again";
    EXPECT_TRUE(gate.ended);
}

TEST(VadGate, NothingIsKeptWithoutSpeech) {
    ScriptedDetector detector;
    VadGate gate = make_vad_gate(48000, 2.5f);
    feed(gate, numbered(300 * kVadFrame), detector.classifier());
    gate_finish(gate, std::vector<float>(100, 0.1f));
    EXPECT_TRUE(gate.output.empty());
    EXPECT_GT(detector.chunks(), 50u);
}

TEST(VadGate, JudgingAndKeepingAllocateNothing) {
    for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        // No std::function call here may allocate either: the classifier only looks at the chunk.
        const ChunkClassifier classify =
            [n = std::size_t{0}](
                std::span<const float, kDetectorChunk> chunk) mutable -> Result<float> {
            return ++n > 20 ? chunk[0] * 0.0f + 0.9f : 0.1f;
        };
        VadGate gate = make_vad_gate(rate, 2.5f);
        const auto input =
            numbered(kRingCapacity - 1000);  // the kept audio stays within its first room
        const std::size_t before = allocations.load();
        std::size_t started = 0;
        for (std::size_t at = 0; at + kVadFrame <= input.size(); at += kVadFrame) {
            started +=
                gate_frame(gate, std::span<const float>(input.data() + at, kVadFrame), classify)
                        .started
                    ? 1
                    : 0;
        }
        EXPECT_EQ(allocations.load() - before, 0u);
        EXPECT_EQ(started, 1u);
        EXPECT_FALSE(gate.output.empty());
    }
}

struct RecordedEvents : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    Status emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(mutex);
        events.emplace_back(std::string(event), payload);
        return ok();
    }
};

TEST(VadGateThread, DrainsTheRingReportsTheChangesAndKeepsTheLastShortFrame) {
    auto ring = std::make_unique<SampleRing>();
    const auto input = numbered(60000 + 123);
    ASSERT_EQ(ring->push(input.data(), input.size()), input.size());
    std::atomic<bool> capturing{false};  // everything is in the ring already
    std::atomic<bool> speech_ended{false};
    std::atomic<std::uint64_t> count{0};
    auto [status_tx, status_rx] = make_channel<VadStatus>();
    RecordedEvents events;
    ScriptedDetector detector;
    detector.probabilities = speech_from(8, 2);
    const VadGateLink link{*ring, capturing, speech_ended, status_tx, &events, count, 16000, 2.5f};

    const auto kept = run_vad_gate(link, detector.classifier());

    EXPECT_EQ(status_rx.try_recv(), VadStatus::Started);
    EXPECT_EQ(status_rx.try_recv(), VadStatus::Ended);
    EXPECT_EQ(status_rx.try_recv(), std::nullopt);
    EXPECT_TRUE(speech_ended.load());
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].first, "vad-speech-ended");
    EXPECT_TRUE(events.events[0].second.is_null());
    const std::size_t start = 9 * 512 - 2560;
    ASSERT_EQ(kept.size(), input.size() - start);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), input.begin() + start));
    EXPECT_EQ(count.load(), kept.size());
}

}  // namespace
}  // namespace zonvo
