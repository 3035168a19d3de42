/*
 * Writes a speech model file in Whisper's ggml format whose weights are random except where they
 * make the decoder say a known list of words and then stop. The same two helpers that pick and
 * spell the words also build the expected transcript, so a test can compare the two. Header,
 * filters, vocabulary and tensors go out in one pass in a fixed order. The random values come from
 * a single seeded generator, so adding or moving a random tensor changes the values drawn after
 * it.
 */
#include "fake_whisper_model.h"

#include <ggml.h>

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace zonvo::testing {

namespace {

// English-only vocabulary size; the special tokens sit at fixed ids above the text tokens.
constexpr int kVocab = 51864;
// Text ids run from 0 to 50255, so the end-of-text id is the first one after them.
constexpr int kTextTokens = 50256;
constexpr int kMels = 80;
constexpr int kFftBins = 201;
constexpr int kEndOfText = 50256;

// Distinct ordinary words, none of them the lone blank.
int spoken_token(int position) {
    // Ids stay within 1000 to 40999, inside the text tokens and clear of the blank at 220.
    // Position 1 gives 8919 and position 2 gives 16838. 7919 shares no factor with 40000, so no id
    // repeats within 40000 positions.
    return 1000 + (position * 7919) % 40000;
}

enum class Init : std::uint8_t { Random, One, Zero };

// Filled by position in write_fake_whisper_model(), so the order of the members matters.
struct Writer {
    std::ofstream out;
    std::mt19937 rng;
    // Type of the large matrices. Biases, norms and positional embeddings stay F32 whatever this
    // is.
    ggml_type wtype;
    ggml_type conv_type;

    void i32(std::int32_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void u32(std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); }

    std::vector<float> values(std::int64_t n, Init init, float scale) {
        std::vector<float> v(static_cast<std::size_t>(n));
        std::uniform_real_distribution<float> dist(-scale, scale);
        // Only Random draws from the generator, so One and Zero tensors leave the sequence
        // untouched.
        for (auto& x : v) x = init == Init::One ? 1.0f : init == Init::Zero ? 0.0f : dist(rng);
        return v;
    }

    // `ne` is in ggml's order, with the length of a contiguous row first.
    void tensor(const std::string& name, ggml_type type, std::vector<std::int32_t> ne,
                Init init = Init::Random, float scale = 0.05f) {
        std::int64_t n = 1;
        for (auto d : ne) n *= d;
        tensor_data(name, type, ne, values(n, init, scale));
    }

    void tensor_data(const std::string& name, ggml_type type, const std::vector<std::int32_t>& ne,
                     const std::vector<float>& data) {
        // A record is the number of dimensions, name length, type, dimensions, name and raw data.
        // It holds no byte count, so `data` must have exactly as many values as the dimensions
        // multiply to, or the records after it are misread.
        const auto n = static_cast<std::int64_t>(data.size());
        i32(static_cast<std::int32_t>(ne.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(static_cast<std::int32_t>(type));
        for (auto d : ne) i32(d);
        out.write(name.data(), static_cast<std::streamsize>(name.size()));
        if (type == GGML_TYPE_F32) {
            out.write(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::streamsize>(data.size() * 4));
        } else if (type == GGML_TYPE_F16) {
            std::vector<ggml_fp16_t> half(data.size());
            ggml_fp32_to_fp16_row(data.data(), half.data(), n);
            out.write(reinterpret_cast<const char*>(half.data()),
                      static_cast<std::streamsize>(half.size() * 2));
        } else {
            // Quantised data is packed row by row in blocks. Q5_1 takes 32 values a block, so the
            // row length must be a multiple of 32: 384 values make 12 blocks.
            const std::int64_t per_row = ne[0];
            const std::int64_t rows = n / per_row;
            std::vector<char> packed(ggml_row_size(type, per_row) * static_cast<std::size_t>(rows));
            ggml_quantize_chunk(type, data.data(), packed.data(), 0, rows, per_row, nullptr);
            out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        }
    }

    // The weights and biases of one attention block ("attn" or "cross_attn").
    void attention(const std::string& prefix, int n_state, float out_scale = 0.05f) {
        tensor(prefix + ".query.weight", wtype, {n_state, n_state});
        tensor(prefix + ".query.bias", GGML_TYPE_F32, {n_state}, Init::Zero);
        // Whisper's key projection has no bias, so no such tensor is written.
        tensor(prefix + ".key.weight", wtype, {n_state, n_state});
        tensor(prefix + ".value.weight", wtype, {n_state, n_state});
        tensor(prefix + ".value.bias", GGML_TYPE_F32, {n_state}, Init::Zero);
        // This matrix is the last step of the block, so a tiny `out_scale` silences the block
        // whatever the query, key and value weights hold.
        tensor(prefix + ".out.weight", wtype, {n_state, n_state}, Init::Random, out_scale);
        tensor(prefix + ".out.bias", GGML_TYPE_F32, {n_state}, Init::Zero);
    }

    void norm(const std::string& prefix, int n_state) {
        // Gain one and bias zero leave plain normalisation.
        tensor(prefix + ".weight", GGML_TYPE_F32, {n_state}, Init::One);
        tensor(prefix + ".bias", GGML_TYPE_F32, {n_state}, Init::Zero);
    }

    void mlp(const std::string& prefix, int n_state, float out_scale = 0.05f) {
        // Widens the state four times and back, for example 384 to 1536 to 384. As with attention,
        // only the last matrix takes `out_scale`.
        tensor(prefix + ".mlp.0.weight", wtype, {n_state, 4 * n_state});
        tensor(prefix + ".mlp.0.bias", GGML_TYPE_F32, {4 * n_state}, Init::Zero);
        tensor(prefix + ".mlp.2.weight", wtype, {4 * n_state, n_state}, Init::Random, out_scale);
        tensor(prefix + ".mlp.2.bias", GGML_TYPE_F32, {n_state}, Init::Zero);
    }
};

// Short made-up words, so that decoded text is printable UTF-8. The decoder looks the lone blank up
// by its text, so it stands where the real vocabulary has it.
std::string token_text(int id) {
    if (id == 220) return " ";
    std::string word = " ";
    int v = id;
    // Writes the id in base 26, lowest digit first: 8919 has the digits 1, 5, 13 and becomes "
    // bfn". The loop body runs at least once, so id 0 still gets a letter, and different ids get
    // different words.
    do {
        word += static_cast<char>('a' + v % 26);
        v /= 26;
    } while (v > 0);
    return word;
}

}  // namespace

std::string fake_model_transcript(const FakeWhisperModelSpec& spec) {
    std::string text;
    // Counts from 1 like the loop that fills the decoder's positions. The two must agree, or the
    // expected text is not what the model says.
    for (int p = 1; p <= spec.spoken_tokens; ++p) text += token_text(spoken_token(p));
    // Drops the blank in front of the first word: two spoken tokens give "bfn qxy".
    return text.empty() ? text : text.substr(1);
}

FakeWhisperModelSpec tiny_like_model_spec() {
    FakeWhisperModelSpec spec;
    spec.n_state = 384;
    // The state is split evenly among the heads, here 384 / 6 = 64 values each, so the head count
    // must divide it.
    spec.n_head = 6;
    spec.n_audio_layer = 4;
    spec.n_text_layer = 4;
    return spec;
}

// Returns an empty string on success and otherwise a message naming the path.
std::string write_fake_whisper_model(const std::filesystem::path& path,
                                     const FakeWhisperModelSpec& spec) {
    Writer w{std::ofstream(path, std::ios::binary | std::ios::trunc), std::mt19937(spec.seed),
             GGML_TYPE_F32, GGML_TYPE_F32};
    if (!w.out) return "cannot create " + path.string();
    std::int32_t ftype = 0;
    switch (spec.weights) {
        case FakeWeightType::F32:
            ftype = GGML_FTYPE_ALL_F32;
            break;
        case FakeWeightType::F16:
            ftype = GGML_FTYPE_MOSTLY_F16;
            w.wtype = GGML_TYPE_F16;
            break;
        case FakeWeightType::Q5_1:
            // The quantisation version travels in the same number as the file type: the loader
            // gets it by dividing by the factor and the type from the remainder.
            ftype = GGML_FTYPE_MOSTLY_Q5_1 + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR;
            w.wtype = GGML_TYPE_Q5_1;
            break;
    }
    // A convolution kernel has rows of only 3 values, too short for a quantised block, so Q5_1
    // models store kernels as F16.
    w.conv_type = w.wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const int s = spec.n_state;

    w.u32(GGML_FILE_MAGIC);
    // The loader reads these eleven numbers by position. State size and head count appear twice,
    // once for the encoder and once for the decoder.
    for (int v : {kVocab, spec.n_audio_ctx, s, spec.n_head, spec.n_audio_layer, spec.n_text_ctx, s,
                  spec.n_head, spec.n_text_layer, kMels, ftype}) {
        w.i32(v);
    }

    w.i32(kMels);
    w.i32(kFftBins);
    auto filters = w.values(kMels * kFftBins, Init::Random, 0.02f);
    // Filter weights are shares of the spectrum's power, so they must not be negative.
    for (auto& f : filters) f = f < 0 ? -f : f;
    w.out.write(reinterpret_cast<const char*>(filters.data()),
                static_cast<std::streamsize>(filters.size() * 4));

    // Only the text tokens are listed; the loader names the special tokens itself.
    w.i32(kTextTokens);
    for (int i = 0; i < kTextTokens; ++i) {
        auto word = token_text(i);
        // The length in bytes goes first, and the text follows without a terminator.
        w.u32(static_cast<std::uint32_t>(word.size()));
        w.out.write(word.data(), static_cast<std::streamsize>(word.size()));
    }

    w.tensor("encoder.positional_embedding", GGML_TYPE_F32, {s, spec.n_audio_ctx});
    // Kernel width, input channels, output channels. The bias has length 1 in the time direction
    // so that it spreads over all frames.
    w.tensor("encoder.conv1.weight", w.conv_type, {3, kMels, s});
    w.tensor("encoder.conv1.bias", GGML_TYPE_F32, {1, s}, Init::Zero);
    w.tensor("encoder.conv2.weight", w.conv_type, {3, s, s});
    w.tensor("encoder.conv2.bias", GGML_TYPE_F32, {1, s}, Init::Zero);
    for (int i = 0; i < spec.n_audio_layer; ++i) {
        const std::string b = "encoder.blocks." + std::to_string(i);
        w.attention(b + ".attn", s);
        w.norm(b + ".attn_ln", s);
        w.mlp(b, s);
        w.norm(b + ".mlp_ln", s);
    }
    w.norm("encoder.ln_post", s);

    // The decoder: the blocks add almost nothing to the residual stream, so after the final norm
    // the state at a position points along the positional embedding, and that points at the token
    // to say next (the logits are the state against the token embeddings). The final norm's gain
    // makes that token the sure winner.
    const auto embedding = w.values(static_cast<std::int64_t>(s) * kVocab, Init::Random, 0.05f);
    std::vector<float> positions(static_cast<std::size_t>(s) *
                                 static_cast<std::size_t>(spec.n_text_ctx));
    // The row after the last word must exist to predict end-of-text, so `spoken_tokens` has to
    // stay below n_text_ctx - 1.
    for (int p = 0; p < spec.n_text_ctx; ++p) {
        // The prompt is the start and no-timestamps tokens; position 1 predicts the first word.
        const int next = p >= 1 && p <= spec.spoken_tokens ? spoken_token(p) : kEndOfText;
        for (int i = 0; i < s; ++i) {
            // The decoder adds the input token's own embedding at the same position. Scaled by 30,
            // the positional values reach 1.5 against at most 0.05 for that embedding, so the
            // position decides the next token.
            positions[static_cast<std::size_t>(p) * s + i] =
                30.0f * embedding[static_cast<std::size_t>(next) * s + i];
        }
    }
    w.tensor_data("decoder.positional_embedding", GGML_TYPE_F32, {s, spec.n_text_ctx}, positions);
    w.tensor_data("decoder.token_embedding.weight", w.wtype, {s, kVocab}, embedding);
    // 500 times below the default 0.05. Cross-attention is quiet too, so the audio has next to no
    // influence on the text.
    const float quiet = 1e-4f;
    for (int i = 0; i < spec.n_text_layer; ++i) {
        const std::string b = "decoder.blocks." + std::to_string(i);
        w.attention(b + ".attn", s, quiet);
        w.norm(b + ".attn_ln", s);
        w.attention(b + ".cross_attn", s, quiet);
        w.norm(b + ".cross_attn_ln", s);
        w.mlp(b, s, quiet);
        w.norm(b + ".mlp_ln", s);
    }
    // tensor() can only fill with ones, zeros or random values, so the gain of 100 is passed as
    // data.
    w.tensor_data("decoder.ln.weight", GGML_TYPE_F32, {s},
                  std::vector<float>(static_cast<std::size_t>(s), 100.0f));
    w.tensor("decoder.ln.bias", GGML_TYPE_F32, {s}, Init::Zero);

    // A full disk may show only when buffered bytes are written out. Stream errors persist, so
    // this one check after the flush covers all the writes above.
    w.out.flush();
    if (!w.out) return "cannot write " + path.string();
    return {};
}

}  // namespace zonvo::testing
