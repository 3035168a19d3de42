#pragma once
// The commands of a live dictation in the "CloudDeepgram" mode: the recording streams to Deepgram
// while the user speaks and the minibar shows the words as they are recognised.
#include "core/dispatcher.h"

namespace zonvo {

// Asynchronous. Starts the streaming recording, then opens the live stream it feeds; replies null
// once the stream is open, or the reason it cannot start: for a refused key, a rate limit, a
// failing service, no connection or a recorder that cannot start, a record of that text, its kind
// and the service, as the batch stop answers the same failures.
Result<Json> start_streaming_recording_command(Invocation& inv);

// Asynchronous. Stops the recording (its WAV is not used), ends the live stream and waits for the
// last results, then turns the text the service finalised into the reply; the connection is
// closed whatever happens. When the connection was lost under the dictation before any text came,
// the reply says so as the batch stop says the same cause: the no-connection result, or the
// service's failure told by kind.
Result<Json> stop_streaming_recording_command(Invocation& inv);

}  // namespace zonvo
