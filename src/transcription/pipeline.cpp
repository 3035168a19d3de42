/*
 * Takes a finished recording to its reply. run_transcription_pipeline stops the recorder, copies
 * the settings into a Dictation and gets a transcript from the local model or a cloud service.
 * finish_dictation then works on that text: a recognised voice command returns early, and other
 * text goes through clean-up, snippets, formatting and history. Problems leave in two forms, as a
 * DictationFailure or as an ordinary TranscriptionResult whose text is a bracketed message.
 */
#include "transcription/pipeline.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "audio/recorder.h"
#include "core/dictation_turn.h"
#include "core/logging.h"
#include "platform/desktop.h"
#include "store/history.h"
#include "store/snippet_expansion.h"
#include "store/text_measure.h"
#include "text/app_names.h"
#include "text/custom_command_queries.h"
#include "text/prompts.h"
#include "text/smart_formatting.h"
#include "text/voice_commands.h"
#include "transcription/cleanup_stage.h"
#include "transcription/deepgram_batch.h"
#include "transcription/dictation.h"
#include "transcription/groq_client.h"
#include "transcription/llm_request.h"
#include "transcription/local_engine.h"
#include "transcription/model_files.h"
#include "transcription/service_client.h"

namespace zonvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogTarget = "zonvo_lib::commands";
constexpr std::chrono::milliseconds kClipboardWait{1500};
constexpr std::size_t kClipboardBytesRead = 4u << 20;

std::uint64_t elapsed_ms(Clock::time_point since) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The message travels in `text` of an otherwise default result, so the caller receives a normal
// value and not a DictationFailure. `raw_text` stays unset.
TranscriptionResult failure_result(std::string_view message, const Dictation& d) {
    TranscriptionResult r;
    r.text = std::string(message);
    r.duration_ms = d.duration_ms;
    r.context = d.context.category;
    return r;
}

// The clipboard's text as an AI command works on it; anything unreadable counts as empty.
std::string clipboard_text(App& app) {
    if (app.desktop == nullptr || app.desktop->clipboard == nullptr) return {};
    auto contents = app.desktop->clipboard->read_all(kClipboardWait, kClipboardBytesRead);
    if (!contents) return {};
    if (contents->text) return *contents->text;
    // The outer loop runs over the targets, so UTF8_STRING wins over text/plain in whatever order
    // the formats are listed. Format 8 means the data is a run of bytes.
    for (std::string_view target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        for (const auto& f : contents->formats) {
            if (f.target == target && f.format == 8) return sanitize_utf8(f.data);
        }
    }
    for (const auto& f : contents->formats) {
        if ((f.target == "STRING" || f.target == "TEXT") && f.format == 8) {
            std::string utf8;  // ISO 8859-1: every byte is the code point of the same number
            // The byte must be unsigned: as a signed char, values from 0x80 up would be negative
            // and pass the ASCII test below.
            for (unsigned char c : f.data) {
                if (c < 0x80) {
                    utf8 += static_cast<char>(c);
                } else {
                    // Two UTF-8 bytes carry the top two and the low six bits: 0xE9 becomes 0xC3
                    // (0xC0 | 3) and 0xA9 (0x80 | 0x29).
                    utf8 += static_cast<char>(0xC0 | (c >> 6));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            return utf8;
        }
    }
    return {};
}

// Step 8: a recognised command ends the dictation here.
std::optional<TranscriptionResult> run_voice_command(App& app, const Dictation& d,
                                                     const std::string& raw) {
    // Custom commands that cannot be read leave only the built-in and AI commands.
    auto custom = load_enabled_custom_commands(app).value_or(std::vector<CustomCommand>{});
    VoiceCommandResult detected = detect_voice_command(app, raw, custom);

    TranscriptionResult r;
    r.raw_text = raw;
    r.duration_ms = d.duration_ms;
    r.context = d.context.category;
    // Set before it is known whether a command was found; that does no harm, because the last
    // return drops `r`.
    r.was_command = true;
    r.command_name = detected.command_name;
    // Tested before `is_command`, so a detection that carries an AI action goes to the language
    // model whatever that flag says.
    if (detected.ai_action) {
        const AiAction& action = *detected.ai_action;
        // Text that came with the command takes precedence; the clipboard is read only when there
        // is none.
        std::string text =
            action.text_to_process.empty() ? clipboard_text(app) : action.text_to_process;
        // A result is returned here, not nullopt, so the spoken command words are not cleaned up
        // and inserted as dictation.
        if (text.empty()) {
            r.text = "[" + detected.command_name.value_or("AI Command") +
                     ": No text to process - clipboard is empty]";
            return r;
        }
        auto reply = llm_cleanup_request(
            build_ai_command_prompt(action.action_type, text, action.target_language), d.groq_key);
        if (!reply) {
            r.text = "[AI Command failed: " + reply.error() + "]";
            return r;
        }
        r.text = std::move(*reply);
        r.success = true;
        // The model's answer is meant for insertion. The plain command below leaves this flag at
        // its default, since its bracketed text is only a notice.
        r.should_inject = true;
        return r;
    }
    if (detected.is_command) {
        r.text = "[Command: " + detected.command_name.value_or("Unknown") + "]";
        r.success = true;
        return r;
    }
    // Nothing was recognised: nullopt lets finish_dictation go on with the words as dictation.
    return std::nullopt;
}

std::unexpected<DictationFailure> failed(DictationFailure failure) {
    return std::unexpected<DictationFailure>(std::move(failure));
}

// Which service transcribes a cloud dictation, as the page names it.
const char* cloud_service(const Dictation& d) {
    if (d.mode == TranscriptionMode::CloudDeepgram) return "deepgram";
    // This key test must match the one in transcribe_cloud, or a failure would be attributed to
    // the wrong service.
    return d.groq_key.empty() ? "zonvo" : "groq";
}

const char* engine_name(TranscriptionMode mode) {
    switch (mode) {
        case TranscriptionMode::Local:
            return "local";
        case TranscriptionMode::CloudDeepgram:
            return "deepgram";
        case TranscriptionMode::CloudGroq:
            // Shares the return after the switch. The log therefore says "groq" for this mode even
            // when transcribe_proxy does the work.
            break;
    }
    return "groq";
}

// The user's own Groq key goes straight to Groq; without one, the service's proxy is asked to use
// Groq on the user's behalf.
TranscriptOutcome transcribe_cloud(const Dictation& d, const std::vector<std::uint8_t>& wav) {
    if (d.mode == TranscriptionMode::CloudDeepgram) return transcribe_deepgram(wav, d.deepgram_key);
    if (!d.groq_key.empty()) return transcribe_groq(wav, d.groq_key);
    return transcribe_proxy(wav, "groq");
}

}  // namespace

// Clamps before the cast: 2^63 is stored as 2^63 - 1, where a bare cast would turn it negative.
std::int64_t history_duration_ms(std::uint64_t duration_ms) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(duration_ms, std::numeric_limits<std::int64_t>::max()));
}

std::string format_for_insertion(std::string_view text, AppCategory category) {
    const bool chatty = category == AppCategory::Chat || category == AppCategory::AIChat;
    SmartFormatResult formatted =
        apply_smart_formatting(text, SmartFormatOptions{true, true, chatty},
                               SurroundingText{std::nullopt, std::nullopt, true, true});
    return formatted.needs_leading_space ? " " + formatted.text : std::move(formatted.text);
}

void record_history(App& app, HistoryEntry entry) {
    if (auto saved = insert_history(app, std::move(entry)); !saved) {
        log_warn(kLogTarget, "Failed to save history entry",
                 {log_display("error", saved.error().text)});
    }
    if (app.events) (void)app.events->emit("history-updated", Json(nullptr));
}

std::string_view cut_at_character_boundary(std::string_view text, std::size_t max_bytes) {
    // Besides saving work, this keeps `text[cut]` below in range, since past this point the text
    // is longer than `max_bytes`.
    if (text.size() <= max_bytes) return text;
    // With the bytes 61 C3 A9 and a limit of 2, the byte at 2 is a continuation, so the cut moves
    // to 1, where C3 starts a character, and only 61 is kept.
    std::size_t cut = max_bytes;
    // Continuation bytes (10xxxxxx) belong to the character that started before them.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::uint64_t duration_ms_from_secs(float seconds) {
    const float ms = seconds * 1000.0f;
    // NaN makes both range comparisons false, so it needs its own test. Casting NaN or an
    // out-of-range float to an integer is undefined.
    if (std::isnan(ms) || ms <= 0.0f) return 0;
    // The bound is 2^64, which a float holds exactly; 2^64 - 1 would round up to it, hence `>=`.
    if (ms >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

bool is_connection_problem(const TranscriptionError& error) {
    // The cause decides when there is one, so an error of another kind still counts as a
    // connection problem if a NetworkError lies beneath it.
    return error.cause.value_or(error.kind) == TranscriptionErrorKind::NetworkError;
}

Json latency_report_to_json(const LatencyReport& report) {
    Json json = Json::object();
    switch (report.mode) {
        case TranscriptionMode::Local:
            json["mode"] = "local";
            break;
        case TranscriptionMode::CloudGroq:
            json["mode"] = "groq";
            break;
        case TranscriptionMode::CloudDeepgram:
            json["mode"] = "deepgram";
            break;
    }
    json["audio_ms"] = report.audio_ms;
    json["transcribe_ms"] = report.transcribe_ms;
    json["llm_ms"] = report.llm_ms;
    json["total_ms"] = report.total_ms;
    return json;
}

Result<TranscriptionResult> finish_dictation(App& app, const Dictation& d,
                                             std::string_view transcript) {
    const std::string raw(cut_at_character_boundary(transcript, kMaxRawTextBytes));
    auto stage_start = Clock::now();

    if (d.commands_enabled && !raw.empty()) {
        if (auto command = run_voice_command(app, d, raw)) return std::move(*command);
        // Restarted so that `llm_ms` covers the clean-up alone, without the time spent looking for
        // a command.
        stage_start = Clock::now();
    }

    CleanupRequest cleanup{raw, d.mode, d.cleanup_enabled, d.groq_key, d.context};
    const std::string cleaned = clean_up_transcript(app, cleanup);
    const std::uint64_t llm_ms = elapsed_ms(stage_start);

    // Snippets are expanded before formatting and history here, so both see the expanded text.
    // finish_streaming_dictation does this in another order.
    std::string final_text = expand_snippets(app, cleaned).text;
    // Empty text skips formatting, so no leading blank can be added to nothing.
    if (app.state().smart_formatting.get() && !final_text.empty()) {
        final_text = format_for_insertion(final_text, d.context.category);
    }

    // Privacy mode keeps the text out of the history, while the latency report below still goes
    // out, as it holds only the mode and timings.
    if (!d.privacy) {
        record_history(app, HistoryEntry{std::nullopt, raw, final_text,
                                         std::string(app_category_text(d.context.category)),
                                         history_duration_ms(d.duration_ms), std::nullopt});
    }
    if (app.events) {
        // `total_ms` counts from the start of the pipeline, so it also includes the snippets,
        // formatting and history write that no stage figure covers.
        LatencyReport report{d.mode, d.audio_ms, d.transcribe_ms, llm_ms, elapsed_ms(d.start)};
        (void)app.events->emit("latency-report", latency_report_to_json(report));
    }

    TranscriptionResult r;
    // The move has to come after the history entry, which takes its own copy of the text.
    r.text = std::move(final_text);
    r.raw_text = raw;
    r.duration_ms = d.duration_ms;
    r.success = true;
    r.context = d.context.category;
    r.should_inject = true;
    return r;
}

std::expected<TranscriptionResult, DictationFailure> run_transcription_pipeline(App& app) {
    AppState& state = app.state();
    Dictation d;
    d.start = Clock::now();
    d.context = state.app_context.get();
    // Read once, before the blocking work, so both log lines below name the same turn even if a
    // new one begins meanwhile.
    const std::uint64_t turn = current_dictation_turn(state);

    std::vector<std::uint8_t> wav;
    {
        // One lock covers both calls, so the duration belongs to the recording being stopped. The
        // block releases it before the slow transcription.
        auto recorder = state.recorder.lock();
        const float seconds = recording_duration_secs(*recorder);
        auto stopped = stop_recorder(*recorder);
        if (!stopped) return failed(recorder_failure(stopped.error()));
        wav = std::move(stopped->wav);
        d.duration_ms = duration_ms_from_secs(seconds);
    }
    d.audio_ms = elapsed_ms(d.start);
    log_dictation_stopped(turn, d.duration_ms);

    {
        // The keys and settings are copied, so changes made during transcription do not affect
        // this run. `smart_formatting` is the exception: finish_dictation reads it later.
        auto groq = state.groq_api_key.lock();
        auto deepgram = state.deepgram_api_key.lock();
        d.cleanup_enabled = state.llm_processing.get();
        d.commands_enabled = state.command_mode.get();
        d.mode = state.transcription_mode.get();
        d.privacy = state.privacy_mode.get();
        d.groq_key = *groq;
        d.deepgram_key = *deepgram;
    }
    if (d.privacy) {
        // For this dictation only; the stored settings stay as they are.
        d.mode = TranscriptionMode::Local;
        d.cleanup_enabled = false;
        // Commands go off as well because an AI command hands its text to llm_cleanup_request.
        // These overrides must come before the engine is chosen below.
        d.commands_enabled = false;
    }

    std::string transcript;
    if (d.mode == TranscriptionMode::Local) {
        auto folder = models_dir(app);
        if (!folder) return failed({folder.error(), {}, "local"});
        // A model setting that cannot be read falls back to "speed".
        const LocalModelRow& row = local_model_row(read_local_model_mode(app).value_or("speed"));
        std::error_code ec;  // an unreadable folder counts as a missing model
        if (!std::filesystem::exists(*folder / row.file_name, ec)) {
            return failure_result(kModelMissingMessage, d);
        }
        auto context = load_whisper_model(state, row.model, row.file_name, *folder);
        if (!context) return failed({context.error(), {}, "local"});
        auto text = transcribe_wav_bytes(std::move(*context), std::move(wav));
        if (!text) return failed(transcription_failure(text.error(), "local"));
        transcript = std::move(*text);
    } else {
        // Only Deepgram requires a key of the user's own; the Groq mode without one falls back to
        // the proxy.
        if (d.mode == TranscriptionMode::CloudDeepgram && d.deepgram_key.empty()) {
            return failure_result(kNoDeepgramKeyMessage, d);
        }
        auto text = transcribe_cloud(d, wav);
        if (!text) {
            // A lost connection becomes a bracketed message in a normal result; other errors
            // become a DictationFailure naming the service that refused.
            if (is_connection_problem(text.error())) return failure_result(kNoConnectionMessage, d);
            return failed(transcription_failure(text.error(), cloud_service(d)));
        }
        transcript = std::move(*text);
    }
    // Both figures count from `d.start`: 4200 ms since the start less 150 ms of audio gives 4050
    // ms. Loading the local model is included. The clock is steady, so the difference cannot go
    // below zero.
    d.transcribe_ms = elapsed_ms(d.start) - d.audio_ms;
    log_dictation_transcribed(turn, engine_name(d.mode), count_characters(transcript));
    auto finished = finish_dictation(app, d, transcript);
    // The service name stays empty, because a failure after transcription belongs to none of them.
    if (!finished) return failed({finished.error(), {}, {}});
    return std::move(*finished);
}

}  // namespace zonvo
