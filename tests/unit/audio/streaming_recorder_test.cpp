/*
 * Covers recordings that hand out 16 kHz chunks while they run and still return the whole WAV at
 * the stop. The sender moves into start_streaming_recorder, the worker queues a chunk per 100 ms
 * of audio, and the channel closes when the recording ends, which is how a consumer learns that it
 * is over. The fixture tests go through the recorder and the capture double; the last one drives
 * run_chunk_forwarder directly with its own producer and consumer threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio/resample.h"
#include "fake_recorder_fixture.h"

namespace zonvo {
namespace {

using testing::FakeRecorderTest;
using testing::frames;
using testing::wav_samples;

class StreamingRecorderTest : public FakeRecorderTest {
protected:
    // Starts a streaming recording, lets the script play, stops; returns the chunks that arrived.
    std::vector<AudioChunk> stream_and_stop(Result<StoppedRecording>& stopped) {
        // The sender is moved away so that this function keeps none; otherwise the check for
        // departed senders below could not hold.
        auto [tx, rx] = make_channel<AudioChunk>();
        EXPECT_TRUE(start_streaming_recorder(recorder, std::nullopt, std::move(tx)));
        wait_played();
        stopped = stop_recorder(recorder);
        // Once the stop has returned, every chunk is queued and the channel is closed.
        EXPECT_TRUE(rx.senders_gone());
        std::vector<AudioChunk> chunks;
        while (auto c = rx.try_recv()) chunks.push_back(std::move(*c));
        return chunks;
    }
};

TEST_F(StreamingRecorderTest, OneSecondAtFortyEightKilohertzIsTenChunksAndTheWholeWav) {
    add_device("mic", 48000, 2);
    fake->set_script(blocks_of(48000, 48000, 2));
    // A starting value that stream_and_stop overwrites through its reference.
    Result<StoppedRecording> stopped = fail("not stopped");
    auto chunks = stream_and_stop(stopped);
    ASSERT_TRUE(stopped) << stopped.error();
    // A chunk covers 4800 device samples, so 48,000 make ten, and 4800 / 3 gives the 1600 samples
    // checked in each.
    ASSERT_EQ(chunks.size(), 10u);
    std::vector<float> joined;
    for (const auto& c : chunks) {
        EXPECT_EQ(c.size(), 1600u);
        joined.insert(joined.end(), c.begin(), c.end());
    }
    auto wav = wav_samples(stopped->wav);
    ASSERT_EQ(wav.size(), 16000u);
    // A chunk of 4800 device samples starts on the whole recording's 16 kHz grid: same samples.
    for (std::size_t i = 0; i < wav.size(); ++i) ASSERT_EQ(wav[i], float_to_pcm16(joined[i])) << i;
    EXPECT_EQ(recorder.sample_count->load(), 48000u);
}

TEST_F(StreamingRecorderTest, SixteenKilohertzChunksAreCopiesAndTheLastIsShorter) {
    add_device("mic", 16000, 1);
    fake->set_script(blocks_of(4000, 16000, 1));
    Result<StoppedRecording> stopped = fail("not stopped");
    auto chunks = stream_and_stop(stopped);
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 1600u);
    EXPECT_EQ(chunks[1].size(), 1600u);
    EXPECT_EQ(chunks[2].size(), 800u);
    auto captured = frames(4000, 1);
    std::size_t at = 0;
    for (const auto& c : chunks) {
        // The index runs on across chunks, so a lost, repeated or reordered sample would show up
        // as a mismatch.
        for (float v : c) ASSERT_EQ(v, captured[at++]);
    }
    EXPECT_EQ(wav_samples(stopped->wav).size(), 4000u);
}

TEST_F(StreamingRecorderTest, ConsumerThatLeftAtOnceStillGetsTheWholeWav) {
    add_device("mic", 44100, 2);
    fake->set_script(blocks_of(44100, 44100, 2));
    {
        // The receiver is destroyed at the end of this scope, while the recording goes on. Chunks
        // that can no longer be delivered must not cut the WAV short.
        auto [tx, rx] = make_channel<AudioChunk>();
        ASSERT_TRUE(start_streaming_recorder(recorder, std::nullopt, std::move(tx)));
    }
    wait_played();
    auto stopped = stop_recorder(recorder);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(wav_samples(stopped->wav).size(), 16000u);
}

TEST_F(StreamingRecorderTest, SecondStartDropsItsSenderAndKeepsTheFirst) {
    add_device("mic", 16000, 1);
    fake->set_script(blocks_of(1600, 16000, 1));
    auto [tx1, rx1] = make_channel<AudioChunk>();
    ASSERT_TRUE(start_streaming_recorder(recorder, std::nullopt, std::move(tx1)));
    auto [tx2, rx2] = make_channel<AudioChunk>();
    auto again = start_streaming_recorder(recorder, std::nullopt, std::move(tx2));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Already recording");
    // This would block if the refused start had kept the sender anywhere.
    EXPECT_FALSE(rx2.recv());  // ends at once: no sender left
    // A plain start is refused the same way.
    EXPECT_EQ(start_recorder(recorder, std::nullopt).error(), "Already recording");
    wait_played();
    ASSERT_TRUE(stop_recorder(recorder));
    // The 1600 samples of the first recording make one full chunk, so its channel was not
    // disturbed by the refused starts.
    EXPECT_TRUE(rx1.try_recv());
}

TEST_F(StreamingRecorderTest, DeviceFailureClosesTheChannelWithoutAChunk) {
    auto [tx, rx] = make_channel<AudioChunk>();
    ASSERT_TRUE(start_streaming_recorder(recorder, std::nullopt, std::move(tx)));
    auto stopped = stop_recorder(recorder);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "No input device available");
    EXPECT_FALSE(rx.recv());
}

// Past the cap the whole recording stops growing while chunks keep flowing.
TEST(ChunkForwarder, CapAppliesToTheWholeRecordingOnly) {
    // Goes 16,000 samples past the cap, which is ten more chunks of 1600.
    const std::size_t total = kMaxRecordingSamples + 16000;
    auto ring = std::make_unique<SampleRing>();
    std::atomic<bool> capturing{true};
    std::atomic<std::uint64_t> count{0};
    auto [tx, rx] = make_channel<AudioChunk>();
    // Only the consumer thread writes these, and they are read after it is joined, so they need no
    // atomics.
    std::size_t chunk_samples = 0, chunk_count = 0;
    bool all_full = true;
    std::thread consumer([&, rx = std::move(rx)]() mutable {
        while (auto c = rx.recv()) {
            ++chunk_count;
            chunk_samples += c->size();
            if (c->size() != 1600) all_full = false;
        }
    });
    std::thread producer([&] {
        std::vector<float> block(4096, 0.125f);
        std::size_t pushed = 0;
        while (pushed < total) {
            std::size_t n = std::min(block.size(), total - pushed);
            // A full ring takes fewer than n samples, so progress counts what was accepted and the
            // rest is offered again. Resending from the start of the block is fine because its
            // values are all equal.
            pushed += ring->push(block.data(), n);
        }
        // Cleared only after the last push, since it tells the forwarder that no more samples will
        // come.
        capturing = false;
    });
    auto whole = run_chunk_forwarder(*ring, capturing, tx, count, 16000, 1600);
    producer.join();
    { auto drop = std::move(tx); }
    // The sender must be gone before this join: the forwarder only borrowed it, and while it lives
    // the consumer waits in recv() and never ends.
    consumer.join();
    EXPECT_EQ(whole.size(), kMaxRecordingSamples);
    EXPECT_EQ(count.load(), kMaxRecordingSamples);
    EXPECT_EQ(chunk_samples, total);
    EXPECT_EQ(chunk_count, total / 1600);
    EXPECT_TRUE(all_full);
}

}  // namespace
}  // namespace zonvo
