#pragma once
// One live dictation's stream to Deepgram: a WebSocket connection over TLS that carries the
// recording as it is spoken and brings back the words recognised so far.
//
// Audio is accepted from the moment connecting begins: what is said during the TLS and WebSocket
// handshakes waits in the stream's queue (up to kLiveAudioBacklog) and goes out, in order, once the
// connection is open. Every connection the stream opens is closed again by the stream itself: by
// `disconnect`, by a failure on either side of the connection, or when the stream is dropped.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/audio_recorder.h"
#include "core/channel.h"
#include "core/result.h"
#include "transcription/transcription_error.h"

namespace zonvo {

// Resolving, TCP, TLS and the WebSocket handshake together; a server that stalls any of them
// ends the opening with "Connection timed out".
inline constexpr std::chrono::seconds kLiveConnectTimeout{10};
// Audio held while the connection opens: longer than the time-out above, so audio recorded before
// an opening that succeeds is never dropped.
inline constexpr std::chrono::seconds kLiveAudioBacklog{15};
// On an open connection, how long the audio still queued when the dictation ends gets to go out.
// A connection that stalls longer is cut, and the dictation keeps what has arrived.
inline constexpr std::chrono::seconds kLiveDrainLimit{1};
// How long, after the close message has gone out, the service's last results are waited for.
inline constexpr std::chrono::milliseconds kLiveFinalResultsWait{500};
// How long the connection may outlive the end of its audio, whatever the service does: time to
// answer the close message, after which the socket is closed.
inline constexpr std::chrono::seconds kLiveCloseTimeout{5};

// The final transcripts received so far, joined by single blanks.
struct AccumulatedText {
    std::mutex mutex;
    std::string text;
};

struct LiveConnection;

struct DeepgramStream {
    explicit DeepgramStream(std::string key);
    ~DeepgramStream();
    DeepgramStream(const DeepgramStream&) = delete;
    DeepgramStream& operator=(const DeepgramStream&) = delete;

    std::string api_key;  // empty: no key
    std::shared_ptr<AccumulatedText> accumulated_text;
    // None until connecting begins; then it takes audio until `disconnect` ends it.
    std::shared_ptr<LiveConnection> connection;
    // Hands the recording's chunks to the connection (`forward_audio_chunks`).
    std::thread forwarder;
    std::future<void> forwarder_finished;
    // Set when the microphone cannot be opened or fails while the dictation runs; the forwarder
    // then ends the audio, and the connection goes once what was recorded has gone out.
    std::shared_ptr<std::atomic<bool>> capture_failed;
};

// Emits "streaming-status" "connecting" and begins opening the connection on the async runtime's
// network thread, without waiting for it. Fails at once, with nothing started, for an empty key
// (NoApiKey, and then nothing is emitted), an unusable address or a key a header cannot carry.
std::expected<void, TranscriptionError> begin_live_session(DeepgramStream& stream, App& app);
// Waits until the opening begun above has succeeded ("connected" has been emitted and the
// receive loop runs) or failed ("WebSocket error: Connection failed: ...").
//
// A failed opening's WebSocketError carries the cause the batch clients give the same failure: a
// refused key for the status 401 or 403 and for a key a header cannot carry, a rate limit for 429,
// a failing service for any other status or a broken handshake, and no connection when no
// address, route, TLS session or answer in time was had.
std::expected<void, TranscriptionError> await_live_session(DeepgramStream& stream);
// Both of the above.
std::expected<void, TranscriptionError> open_live_session(DeepgramStream& stream, App& app);

// Queues the samples (16 kHz mono) as one binary message; never waits. Fails with "Not connected
// to streaming service" before connecting began, "Audio channel closed" once the stream's
// sending has ended, and "Audio backlog full" when the connection is slow to open.
Status send_audio(const DeepgramStream& stream, std::span<const float> samples);

// Starts the thread that hands every chunk of the channel to `send_audio` until the channel ends.
// Once `capture_failed` is set and the chunks have stopped, it ends the audio: what was recorded
// goes out, then the close message. A microphone that failed, or never opened, leaves no paid
// connection open until the user lets go of the key.
void forward_audio_chunks(DeepgramStream& stream, Receiver<AudioChunk> chunks);

// Ends the stream's audio after the chunks still on their way: the queued audio goes out (after a
// connection still opening has opened; within kLiveDrainLimit on an open one), then the close
// message. Waits up to kLiveFinalResultsWait after it for the service's last results, less when
// the service closes the connection sooner, and returns the accumulated text. The connection is
// gone at the latest kLiveCloseTimeout after the end of the audio.
std::string disconnect(DeepgramStream& stream);

// Why the stream's connection ended while the dictation's audio was still to go out: it broke, the
// service broke the protocol, or the service closed the stream. None while the stream runs or
// after an ordinary end.
std::optional<TranscriptionError> live_stream_lost(const DeepgramStream& stream);

// Lets the connection go without waiting: one still opening is abandoned (its opening fails with
// "Operation canceled"); an open one sends its queued audio and then the close message.
void close_live_session(DeepgramStream& stream);

// Live connections whose socket is still open in this process; tests watch it.
std::size_t open_live_connections();

}  // namespace zonvo
