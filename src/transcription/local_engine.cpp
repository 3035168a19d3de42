/*
 * Turns recorded audio into text with whisper.cpp on the processor. WAV bytes are checked, mixed
 * down to one channel and resampled to 16 kHz before decoding, while ready-made samples go
 * straight to it; both routes meet in one decoding function that builds a fresh state for each
 * run. The loaded model lives in AppState together with a key saying which choice it is, and both
 * are read and replaced under their locks. A delayed start-up task can fill that cache ahead of
 * the first dictation.
 */
#include "transcription/local_engine.h"

#include <malloc.h>
#include <whisper.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cmath>
#include <exception>
#include <thread>

#include "core/unicode.h"
#include "transcription/model_files.h"
#include "transcription/wav_reader.h"

namespace zonvo {

namespace {

std::unexpected<TranscriptionError> transcription_failed(std::string detail) {
    return std::unexpected(
        TranscriptionError{TranscriptionErrorKind::TranscriptionFailed, std::move(detail)});
}

std::unexpected<TranscriptionError> invalid_audio(std::string detail) {
    return std::unexpected(
        TranscriptionError{TranscriptionErrorKind::InvalidAudio, std::move(detail)});
}

constexpr const char* kNoContextText = "Failed to create a new whisper context.";

// Decoding stays on the processor and token-level DTW timestamps are off. The settings are written
// out so that they do not depend on the library's defaults.
whisper_context_params engine_context_params() {
    whisper_context_params p = whisper_context_default_params();
    p.use_gpu = false;
    p.flash_attn = false;
    p.gpu_device = 0;
    p.dtw_token_timestamps = false;
    p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    p.dtw_n_top = -1;
    p.dtw_aheads = whisper_aheads{0, nullptr};
    p.dtw_mem_size = 134'217'728;
    return p;
}

// Frees the state on each way out of the decoding, including the early error returns and a thrown
// exception. It must not be copied, as both copies would free the same state.
struct StateGuard {
    whisper_state* state;
    ~StateGuard() { whisper_free_state(state); }
};

whisper_state* new_state(whisper_context* ctx) {
    try {
        return whisper_init_state(ctx);
    } catch (const std::exception&) {
        return nullptr;  // out of memory for the buffers, as good as no state
    }
}

// One decoding run on a state of its own, so several callers can share one loaded model.
TranscriptOutcome decode(const std::shared_ptr<WhisperContext>& context,
                         const std::vector<float>& samples, bool single_segment) {
    // A missing holder, a holder without a context and a failed state creation all end in the same
    // error. The guard is set up only after this check, so it holds a real state.
    whisper_state* state = context && context->ctx ? new_state(context->ctx) : nullptr;
    if (!state)
        return transcription_failed(std::string("Failed to create state: ") + kNoContextText);
    StateGuard guard{state};

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = engine_thread_count(std::thread::hardware_concurrency());
    params.language = "en";
    params.translate = false;
    // Earlier text is not used as a prompt, so one run's result does not lean on what was said
    // before.
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = single_segment;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;

    // Reached with no samples only from the WAV route, since transcribe_samples returns early for
    // them. A recording can also become empty by resampling: one sample at 48 kHz gives floor(1 /
    // 3) = 0 samples.
    if (samples.empty()) return transcription_failed("Input sample buffer was empty.");
    int rc = 0;
    try {
        rc = whisper_full_with_state(context->ctx, state, params, samples.data(),
                                     static_cast<int>(samples.size()));
    } catch (const std::exception&) {
        // The engine reports some broken models by throwing; to the caller it is a failed decoding.
        return transcription_failed(whisper_full_error_text(8));
    }
    if (rc != 0) return transcription_failed(whisper_full_error_text(rc));

    const int n = whisper_full_n_segments_from_state(state);
    std::vector<const char*> texts;
    // A negative count would turn into a huge size when cast, so it is raised to 0 first.
    texts.reserve(static_cast<std::size_t>(std::max(n, 0)));
    // The pointers refer to text owned by the state. Joining copies it into the returned string
    // before the guard frees the state.
    for (int i = 0; i < n; ++i) texts.push_back(whisper_full_get_segment_text_from_state(state, i));
    return join_segment_texts(texts);
}

}  // namespace

WhisperContext::~WhisperContext() {
    if (ctx) whisper_free(ctx);
}

// Halving comes before clamping: 6 processors give 3, raised to 4; 12 give 6; 32 give 16, lowered
// to 8. Zero is what the standard library reports when it cannot tell.
int engine_thread_count(unsigned logical_processors) {
    if (logical_processors == 0) return 4;
    return static_cast<int>(std::clamp(logical_processors / 2, 4u, 8u));
}

std::string whisper_full_error_text(int code) {
    switch (code) {
        case -1:
            return "Failed to calculate the spectrogram for some reason.";
        case 7:
            return "Failed to run the encoder.";
        case 8:
            return "Failed to run the decoder.";
        default:
            return "Generic whisper error. Varies depending on the function. Error code: " +
                   std::to_string(code);
    }
}

// Trimming happens once, after joining, so the space that starts a later segment survives: "
// Hello" and " world" become "Hello world".
std::string join_segment_texts(std::span<const char* const> segments) {
    std::string joined;
    for (const char* text : segments) {
        if (!text) continue;
        std::string_view view(text);
        if (!is_valid_utf8(view)) continue;
        joined.append(view);
    }
    return std::string(trim_unicode(joined));
}

Result<std::shared_ptr<WhisperContext>> load_whisper_model(AppState& state, LocalModel model,
                                                           std::string_view file_name,
                                                           std::filesystem::path models_folder) {
    // Declaration order releases the model key before the context, the reverse of taking them.
    auto context = state.whisper_context.lock();
    // With both locks held during the load, a second caller waits and then finds the model cached
    // instead of reading the file again.
    auto cached_model = state.whisper_context_model.lock();

    // Neither the context nor the key is touched until the new model has loaded, so a failure
    // leaves the previous pair usable. The old model is let go only at the assignment, so both can
    // be in memory for a while.
    if (*cached_model != model) {
        const std::filesystem::path path = std::move(models_folder) / file_name;
        const std::string& text = path.native();
        if (!is_valid_utf8(text)) {
            return fail(
                "Model path contains unsupported characters: " + quoted_path_text(path) +
                ". Please ensure your Windows username contains only ASCII characters, or install "
                "Zonvo to a path without special characters.");
        }
        // The loader takes a C string, which would end at the null byte and name a different,
        // shorter path.
        if (auto nul = text.find('\0'); nul != std::string::npos) {
            return fail(
                "Failed to load Whisper model: A null byte was detected in a user-provided string. "
                "Index: " +
                std::to_string(nul));
        }
        whisper_context* loaded = nullptr;
        try {
            // Loads the weights without a decoding state, because each decoding creates its own.
            loaded =
                whisper_init_from_file_with_params_no_state(text.c_str(), engine_context_params());
        } catch (const std::exception&) {
            // A damaged file can make the loader throw (an absurd size, say); it is no model either
            // way.
            loaded = nullptr;
        }
        if (!loaded) return fail(std::string("Failed to load Whisper model: ") + kNoContextText);
        *context = std::make_shared<WhisperContext>(loaded);
        *cached_model = model;
    }
    if (!*context) return fail("Failed to get cached context");
    return *context;
}

TranscriptOutcome transcribe_samples(std::shared_ptr<WhisperContext> context,
                                     std::vector<float> samples) {
    // Silence before the first samples is a normal case for the preview, so it gives empty text
    // where the decoding itself would report an error.
    if (samples.empty()) return std::string();
    return decode(context, samples, true);
}

// Takes interleaved samples. Zero channels must return here too, since the loop below would never
// advance. Five stereo samples give three mono ones, and a lone last sample of 0.5 becomes 0.25.
std::vector<float> downmix_to_mono(std::vector<float> samples, std::uint16_t channels) {
    if (channels <= 1) return samples;
    // Every frame is averaged; a frame cut short at the end counts its missing samples as silence.
    std::vector<float> mono;
    mono.reserve(samples.size() / channels + 1);
    const float weight = 1.0f / static_cast<float>(channels);
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        float sum = 0.0f;
        const std::size_t end = std::min(samples.size(), i + channels);
        for (std::size_t j = i; j < end; ++j) sum += samples[j];
        mono.push_back(sum * weight);
    }
    return mono;
}

// Linear interpolation between the two source samples around each output position. At 48 kHz the
// ratio is 3, so 10 samples give 3, taken at positions 0, 3 and 6; at 8 kHz it is 0.5, so every
// second output lies halfway between two neighbours. The rate must not be 0, which the header
// check in wav_bytes_to_engine_samples ensures for recordings.
std::vector<float> resample_to_16k(const std::vector<float>& samples, std::uint32_t rate) {
    if (rate == 16000) return samples;
    const double ratio = static_cast<double>(rate) / 16000.0;
    const std::size_t n = samples.size();
    // Must come before the loop's n - 1, which would wrap around for an empty input.
    if (n == 0) return {};
    const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(n) / ratio));
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto k = static_cast<std::size_t>(std::floor(pos));
        const auto f = static_cast<float>(pos - static_cast<double>(k));
        const float s0 = k < n ? samples[k] : 0.0f;
        // Past the end the last sample is repeated. Two samples at 8 kHz give four outputs; the
        // fourth sits at position 1.5 and blends the last sample with itself.
        const float s1 = samples[std::min(k + 1, n - 1)];
        out[i] = (1.0f - f) * s0 + f * s1;
    }
    return out;
}

std::expected<std::vector<float>, TranscriptionError> wav_bytes_to_engine_samples(
    std::span<const std::uint8_t> wav) {
    // The cap is tested before any parsing, so an oversized recording costs no further work. The
    // size in the message is rounded down to whole units of 1,048,576 bytes.
    if (wav.size() > kMaxWavBytes) {
        return invalid_audio("Audio data too large (" + std::to_string(wav.size() / 1'048'576) +
                             " MB). Maximum allowed is 100 MB.");
    }
    auto parsed = parse_wav(wav);
    if (!parsed) return invalid_audio("Invalid WAV: " + parsed.error());
    const WavSpec& spec = parsed->spec;
    // The header limits are checked before the samples are read, and the steps below rely on them
    // for a non-zero rate and channel count.
    if (spec.sample_rate < 8000 || spec.sample_rate > 192000) {
        return invalid_audio("Invalid sample rate " + std::to_string(spec.sample_rate) +
                             " Hz. Expected 8000 - 192000 Hz.");
    }
    if (spec.channels < 1 || spec.channels > 8) {
        return invalid_audio("Invalid channel count " + std::to_string(spec.channels) +
                             ". Expected 1 - 8 channels.");
    }
    if (spec.bits_per_sample < 1 || spec.bits_per_sample > 32) {
        return invalid_audio("Invalid bits per sample " + std::to_string(spec.bits_per_sample) +
                             ". Expected 1 - 32 bits.");
    }
    // Mixing down comes first because the resampler treats neighbouring elements as neighbours in
    // time; on interleaved samples it would blend channels.
    auto samples = downmix_to_mono(read_wav_samples(*parsed), spec.channels);
    if (spec.sample_rate != 16000) return resample_to_16k(samples, spec.sample_rate);
    return samples;
}

TranscriptOutcome transcribe_wav_bytes(std::shared_ptr<WhisperContext> context,
                                       std::vector<std::uint8_t> wav) {
    auto samples = wav_bytes_to_engine_samples(wav);
    if (!samples) return std::unexpected(samples.error());
    // The recording is no longer needed while the engine runs.
    std::vector<std::uint8_t>().swap(wav);
    // A whole recording may be split into several segments, unlike the preview's single one.
    TranscriptOutcome text = decode(context, *samples, false);
    // The samples are released before the trim so that their memory can go back as well; the
    // decoding state is already freed by then.
    std::vector<float>().swap(*samples);
    give_back_decoding_memory();
    return text;
}

void give_back_decoding_memory() {
    // The C library keeps freed blocks for reuse by the thread's own memory arena, and each
    // dictation may run on another thread: without this every arena would keep a decoding
    // state's worth of memory for good. Handing it back costs the next dictation only the first
    // touches of its pages.
    ::malloc_trim(0);
}

namespace {

void emit_event(App& app, std::string_view event, const Json& payload) {
    // Nobody listens for these yet; a failed emission changes nothing.
    if (app.events) (void)app.events->emit(event, payload);
}

// Each unmet condition before the loading event ends the task silently, so listeners hear nothing
// when there is no model to load.
void run_preload(App& app) {
    if (!app.has_state()) return;
    auto store = settings_store(app);
    if (!store) return;
    auto mode = (*store)->get("transcription_mode");
    if (!mode || !mode->is_string()) return;
    const auto mode_text = mode->get<std::string>();
    // Only these three values count as cloud modes; any other stored string goes on to the local
    // model.
    if (mode_text == "CloudGroq" || mode_text == "CloudOpenAI" || mode_text == "CloudDeepgram")
        return;

    // Stays in force when the setting is absent or is not a string.
    std::string model_mode = "speed";
    if (auto stored = (*store)->get("local_model_mode"); stored && stored->is_string()) {
        model_mode = stored->get<std::string>();
    }
    const LocalModelRow& row = local_model_row(model_mode);
    auto folder = models_dir(app);
    if (!folder) return;
    if (!is_model_downloaded(*folder, row.file_name, row.nominal_size)) return;

    Json payload = Json::object();
    payload["model"] = row.file_name;
    payload["mode"] = model_mode;
    emit_event(app, "whisper-model-loading", payload);
    // The useful result is the filled cache in the app state; the pointer returned here serves
    // only to choose the event.
    auto loaded = load_whisper_model(app.state(), row.model, row.file_name, *folder);
    if (loaded) {
        emit_event(app, "whisper-model-loaded", payload);
    } else {
        emit_event(app, "whisper-model-load-error", Json{{"error", loaded.error()}});
    }
}

}  // namespace

// Does nothing without a runtime. The app is captured by reference, so it must outlive the pending
// wait, and the model load later occupies the runtime thread that runs the handler.
void preload_whisper_model(App& app, std::chrono::milliseconds delay) {
    if (!app.runtime) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime->context(), delay);
    // The handler holds a share of its own timer. Without it the timer would be destroyed on
    // return, which cancels the wait, and the handler would get an error code and load nothing.
    timer->async_wait([&app, timer](const boost::system::error_code& ec) {
        if (ec) return;
        run_preload(app);
    });
}

}  // namespace zonvo
