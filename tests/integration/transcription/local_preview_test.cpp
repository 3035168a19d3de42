// The preview thread on its own: chunks go in by hand, the decoding is the real engine on a
// generated model (whose fixed words make the events exact) or a script of outcomes, and the
// events, the stored preview text and the handed-over final text come out.
#include "transcription/local_preview.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"
#include "fake_whisper_model.h"

namespace zonvo {
namespace {

namespace fs = std::filesystem;
using testing::fake_model_transcript;

constexpr std::size_t kChunk = 1600;  // a tenth of a second at 16 kHz, as the recorder sends

struct Event {
    std::string text;
    bool is_final;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{\"" << e.text << "\", " << (e.is_final ? "final" : "interim") << "}";
}

// Quiet noise: the generated model says its words for anything of a second or more.
AudioChunk chunk_of(std::size_t samples, std::size_t index) {
    AudioChunk chunk(samples);
    for (std::size_t i = 0; i < samples; ++i)
        chunk[i] =
            0.05f * static_cast<float>(((index * samples + i) * 2654435761u) % 1000) / 1000.0f;
    return chunk;
}

class PreviewThread : public testing::AppFixture {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "zonvo-preview-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        ASSERT_EQ(testing::write_fake_whisper_model(folder_ / "model.bin"), "");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    PreviewDecoder engine() {
        auto context = load_whisper_model(app_.state(), LocalModel::Speed, "model.bin", folder_);
        EXPECT_TRUE(context.has_value()) << context.error();
        return engine_preview_decoder(context.value_or(nullptr));
    }

    // Runs the preview over the chunks and waits for it to end. Returns the handed-over text.
    std::optional<std::string> run(PreviewDecoder decode,
                                   const std::vector<std::size_t>& chunk_sizes) {
        auto [chunk_tx, chunk_rx] = make_channel<AudioChunk>();
        auto [final_tx, final_rx] = make_channel<std::string>();
        std::thread preview(run_streaming_preview, std::ref(app_), std::move(decode),
                            std::make_shared<Receiver<AudioChunk>>(std::move(chunk_rx)),
                            std::move(final_tx));
        for (std::size_t i = 0; i < chunk_sizes.size(); ++i)
            chunk_tx.send(chunk_of(chunk_sizes[i], i));
        { auto ended = std::move(chunk_tx); }
        preview.join();
        return final_rx.try_recv();
    }

    // The events from the `from`-th on.
    std::vector<Event> transcript_events(std::size_t from = 0) {
        std::vector<Event> out;
        auto all = events();
        for (std::size_t i = from; i < all.size(); ++i) {
            const auto& e = all[i];
            EXPECT_EQ(e.event, "streaming-transcript");
            out.push_back(
                Event{e.payload["text"].get<std::string>(), e.payload["is_final"].get<bool>()});
        }
        return out;
    }

    static inline fs::path folder_;
};

TEST_F(PreviewThread, PassesComeAtTwoSecondsThenEveryOneAndAHalf) {
    std::vector<std::size_t> passes;  // buffer sizes the decoder saw, in order
    PreviewDecoder real = engine();
    auto counted = [&](const std::vector<float>& samples) {
        passes.push_back(samples.size());
        return real(samples);
    };
    // 36 chunks of 1600: passes after chunks 20 and 35, then the final pass on all 36.
    auto handed = run(counted, std::vector<std::size_t>(36, kChunk));
    EXPECT_EQ(passes, (std::vector<std::size_t>{20 * kChunk, 35 * kChunk, 36 * kChunk}));

    // The same words on every pass: one interim event, and the final one all the same.
    const std::string words = fake_model_transcript();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(transcript_events(), (std::vector<Event>{{words, false}, {words, true}}));
    EXPECT_EQ(handed, words);
    EXPECT_EQ(app_.state().local_preview_text.get(), words);
    auto payload = events().back().payload;
    EXPECT_EQ(payload.begin().key(), "text");  // key order: text, then is_final
}

TEST_F(PreviewThread, ThresholdsCountSamplesNotChunks) {
    struct Case {
        const char* name;
        std::vector<std::size_t> chunks;
        std::vector<std::size_t> passes;
    };
    const std::vector<Case> cases = {
        {"tenths of a second: after the 20th chunk, then every 15th, then the final pass",
         std::vector<std::size_t>(66, kChunk),
         {20 * kChunk, 35 * kChunk, 50 * kChunk, 65 * kChunk, 66 * kChunk}},
        // The first pass once both 32,000 in all and 24,000 new are reached, the next once
        // 24,000 more have come.
        {"uneven chunks", {31'000, 2'000, 10'000, 13'999, 1, 5'000}, {33'000, 57'000, 62'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> passes;
        auto counted = [&](const std::vector<float>& samples) -> TranscriptOutcome {
            passes.push_back(samples.size());
            return std::string("words");
        };
        run(counted, c.chunks);
        EXPECT_EQ(passes, c.passes);
    }
}

struct ScriptCase {
    const char* name;
    std::size_t chunks;                     // of 1600 samples
    std::vector<TranscriptOutcome> script;  // what each pass gives, the final pass last
    std::vector<Event> events;
    std::string handed_over;
};

TranscriptOutcome failed() {
    return std::unexpected(TranscriptionError{TranscriptionErrorKind::TranscriptionFailed, "boom"});
}

TEST_F(PreviewThread, EventsOnlyWhenTheTextChanges) {
    const std::vector<ScriptCase> cases = {
        {"changes, repeats, silence and a failure in between",
         80,  // passes after 20, 35, 50, 65, 80, then the final one
         {std::string("hello"), std::string("hello"), std::string(""), failed(),
          std::string("hello there"), std::string("hello there.")},
         {{"hello", false}, {"hello there", false}, {"hello there.", true}},
         "hello there."},
        {"nothing heard until the end",
         36,
         {std::string(""), std::string(""), std::string("hi")},
         {{"hi", true}},
         "hi"},
        {"shorter than two seconds: the final event only",
         19,
         {std::string("short")},
         {{"short", true}},
         "short"},
        {"an empty final pass keeps the last words",
         21,
         {std::string("kept"), std::string("")},
         {{"kept", false}, {"kept", true}},
         "kept"},
        {"a failed final pass falls back to the last event",
         36,
         {std::string("one"), std::string("two"), failed()},
         {{"one", false}, {"two", false}, {"two", true}},
         "two"},
        {"a final equal to the last event is still sent",
         21,
         {std::string("same"), std::string("same")},
         {{"same", false}, {"same", true}},
         "same"},
        {"no audio: no pass, an empty final event", 0, {}, {{"", true}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t seen = events().size();
        app_.state().local_preview_text.set(std::nullopt);
        std::size_t pass = 0;
        auto scripted = [&](const std::vector<float>&) -> TranscriptOutcome {
            EXPECT_LT(pass, c.script.size()) << "more passes than scripted";
            return pass < c.script.size() ? c.script[pass++] : std::string();
        };
        auto handed = run(scripted, std::vector<std::size_t>(c.chunks, kChunk));
        EXPECT_EQ(pass, c.script.size());
        EXPECT_EQ(transcript_events(seen), c.events);
        EXPECT_EQ(handed, c.handed_over);
        EXPECT_EQ(app_.state().local_preview_text.get(), c.handed_over);
    }
}

TEST_F(PreviewThread, AGivenUpHandOverIsNeverWrittenTo) {
    // The stop has let go of the hand-over (it timed out): the late passes still show their
    // events, but leave the stored text to whoever owns it now.
    app_.state().local_preview_text.set(std::string("a later dictation"));
    auto [chunk_tx, chunk_rx] = make_channel<AudioChunk>();
    auto [final_tx, final_rx] = make_channel<std::string>();
    { auto given_up = std::move(final_rx); }
    auto words = [](const std::vector<float>&) -> TranscriptOutcome { return std::string("late"); };
    std::thread preview(run_streaming_preview, std::ref(app_), words,
                        std::make_shared<Receiver<AudioChunk>>(std::move(chunk_rx)),
                        std::move(final_tx));
    for (std::size_t i = 0; i < 21; ++i) chunk_tx.send(chunk_of(kChunk, i));
    { auto ended = std::move(chunk_tx); }
    preview.join();
    EXPECT_EQ(transcript_events(), (std::vector<Event>{{"late", false}, {"late", true}}));
    EXPECT_EQ(app_.state().local_preview_text.get(), "a later dictation");
}

}  // namespace
}  // namespace zonvo
