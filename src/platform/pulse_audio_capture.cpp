// Capture through libpulse. Queries (device list, default source, a source's format) each open a
// short-lived connection on a plain main loop with a deadline, so a stuck server cannot hang the
// caller. A capture stream owns a threaded main loop: its thread is the capture thread, and
// stopping that loop is how dropping the stream waits for the last callback.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include "platform/audio_capture.h"

namespace zonvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::seconds(5);
// In microseconds, and for each wait on its own: open() waits twice and so may take about 10 s,
// start() once.
constexpr pa_usec_t kWaitTimeoutUsec = 5 * PA_USEC_PER_SEC;
// Blocks of about 10 ms keep the recorder's ring far from full and streaming chunks on time;
// the server's default for record streams would deliver seconds at once.
constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;
constexpr const char* kClientName = "Zonvo";

// The context keeps only its latest error, so this has to be read before another call on it can
// fail.
std::string context_error(pa_context* context) { return pulse_error_text(pa_context_errno(context)); }

// ---------------------------------------------------------------- queries

struct SourceRecord {
    std::string name;
    // Filled by sources() only; source() leaves it absent.
    std::optional<std::string> description;
    // True for a source that records what an output plays.
    bool monitor = false;
    pa_sample_spec spec{};
};

// A connection driven by the calling thread: callbacks run only while run_until turns the loop, so
// they can write into the caller's local variables without a lock. connect() must have succeeded
// before a query is made.
class QueryConnection {
public:
    QueryConnection() = default;
    QueryConnection(const QueryConnection&) = delete;
    QueryConnection& operator=(const QueryConnection&) = delete;
    ~QueryConnection() {
        // connect() may have failed at any step, so each part is released only if it was made, and
        // the loop goes last because the context works through its API table.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }

    Status connect() {
        // Set once and not extended by later operations: if connecting takes 3 s, the queries that
        // follow have 2 s left between them.
        deadline_ = Clock::now() + kConnectTimeout;
        loop_ = pa_mainloop_new();
        if (!loop_) return fail("Failed to connect to the sound server: cannot create main loop");
        context_ = pa_context_new(pa_mainloop_get_api(loop_), kClientName);
        if (!context_) return fail("Failed to connect to the sound server: cannot create context");
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return fail("Failed to connect to the sound server: " + context_error(context_));
        }
        // Waiting for a failed state as well as for READY lets a refused connection return at once
        // instead of using up the deadline.
        bool settled = run_until([&] {
            auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return fail("Failed to connect to the sound server: " + pulse_error_text(PA_ERR_TIMEOUT));
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            return fail("Failed to connect to the sound server: " + context_error(context_));
        }
        return ok();
    }

    // Runs an operation to its end; the callbacks have filled their results by then.
    Status finish(pa_operation* op, const char* what) {
        // No operation means the request could not be issued; the reason is in the context.
        if (!op) return fail(std::string(what) + ": " + context_error(context_));
        bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        if (!done) return fail(std::string(what) + ": " + pulse_error_text(PA_ERR_TIMEOUT));
        // An operation also stops running when a lost connection cancels it. Without this check a
        // partly filled result would pass for a complete one.
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            return fail(std::string(what) + ": " + context_error(context_));
        }
        return ok();
    }

    Result<std::vector<SourceRecord>> sources() {
        std::vector<SourceRecord> out;
        auto* op = pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                // The callback runs once per source, then once more with eol set and no record.
                if (eol != 0 || !info) return;
                auto* list = static_cast<std::vector<SourceRecord>*>(user);
                SourceRecord r;
                // The strings belong to libpulse and last only for this call, so they are copied.
                r.name = info->name ? info->name : "";
                // A description that is not valid UTF-8 is treated as missing, so the device is
                // still listed, without a friendly name.
                if (info->description && pa_utf8_valid(info->description)) r.description = info->description;
                // An ordinary input has PA_INVALID_INDEX here; a monitor has the index of the
                // output it listens to.
                r.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                r.spec = info->sample_spec;
                list->push_back(std::move(r));
            },
            &out);
        if (auto s = finish(op, "Failed to list audio sources"); !s) return fail(s.error());
        return out;
    }

    // Has three outcomes: the record, an empty optional when the server knows no such source, or
    // an error.
    Result<std::optional<SourceRecord>> source(const std::string& name) {
        struct Found {
            std::optional<SourceRecord> record;
            int error = 0;
        } found;
        auto* op = pa_context_get_source_info_by_name(
            context_, name.c_str(),
            [](pa_context* c, const pa_source_info* info, int eol, void* user) {
                auto* f = static_cast<Found*>(user);
                // The error is picked up here because finish() sees only an operation that ended
                // on a healthy connection, which would look like success.
                if (eol < 0) f->error = pa_context_errno(c);
                if (eol != 0 || !info) return;
                SourceRecord r;
                r.name = info->name ? info->name : "";
                r.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                r.spec = info->sample_spec;
                f->record = std::move(r);
            },
            &found);
        if (auto s = finish(op, "Failed to read audio source"); !s) return fail(s.error());
        if (found.error != 0 && found.error != PA_ERR_NOENTITY) return fail(pulse_error_text(found.error));
        return found.record;
    }

    // The name stays empty when the server reports no default source.
    Result<std::string> default_source_name() {
        std::string name;
        auto* op = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* user) {
                if (info && info->default_source_name) {
                    *static_cast<std::string*>(user) = info->default_source_name;
                }
            },
            &name);
        if (auto s = finish(op, "Failed to read sound server information"); !s) return fail(s.error());
        return name;
    }

private:
    template <class Done>
    bool run_until(Done done) {
        // The condition is tested before the clock, so a result that is already there counts even
        // when the deadline has just passed.
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
            // Must come before the prepare call, which takes a negative timeout as "wait without
            // limit". The remaining time is at most 5,000,000 microseconds, so it fits an int.
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
            if (pa_mainloop_poll(loop_) < 0) return false;
            if (pa_mainloop_dispatch(loop_) < 0) return false;
        }
        return true;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    Clock::time_point deadline_;
};

AudioInputDevice to_device(const SourceRecord& r) { return AudioInputDevice{r.name, r.description}; }

// ---------------------------------------------------------------- capture stream

class PulseCaptureStream : public CaptureStream {
public:
    // The libpulse callbacks get `this` as their user pointer, so the object must stay at one
    // address from open() on; build_input_stream creates it on the heap for that.
    PulseCaptureStream(CaptureDataCallback on_data, CaptureErrorCallback on_error)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PulseCaptureStream() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            // The callbacks are removed before disconnecting because a disconnect changes the
            // state too, and an ordinary drop of the stream would otherwise be reported as a
            // failure.
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        // The lock has to be given up before the stop: the capture thread needs it to finish its
        // round, and joining that thread while holding it would never return. For the same reason
        // a stream must not be dropped from one of its own callbacks.
        pa_threaded_mainloop_unlock(loop_);
        // Joins the capture thread: no callback runs after this.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    Status open(const std::string& source, const AudioInputConfig& config) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail("cannot create main loop");
        pa_threaded_mainloop_set_name(loop_, "audio-capture");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
        if (!context_) return fail("cannot create context");
        pa_context_set_state_callback(context_, &PulseCaptureStream::on_context_state, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return fail(context_error(context_));
        }
        // Until this call no second thread exists, so the steps above need no lock; from here on
        // libpulse is used only with the loop locked.
        if (pa_threaded_mainloop_start(loop_) < 0) return fail("cannot start main loop");

        Locked lock(loop_);
        bool settled = wait([&] {
            auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return fail(pulse_error_text(PA_ERR_TIMEOUT));
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return fail(context_error(context_));

        // Native-endian floats are what on_read hands on without conversion; the server converts
        // from the source's own sample format.
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        // Rejects a rate or channel count of zero, as in a default-constructed AudioInputConfig.
        if (!pa_sample_spec_valid(&spec)) return fail(pulse_error_text(PA_ERR_NOTSUPPORTED));
        stream_ = pa_stream_new(context_, "Dictation", &spec, nullptr);
        if (!stream_) return fail(context_error(context_));
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);

        pa_buffer_attr attr;
        // The largest 32-bit value leaves a field to the server. Only fragsize is chosen here;
        // tlength, prebuf and minreq concern playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // At 48000 Hz mono, 10 ms are 480 samples of 4 bytes, so 1920 bytes; at 44100 Hz stereo,
        // 441 frames of 8 bytes, so 3528.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // DONT_MOVE: losing the chosen microphone is reported, not silently replaced by another.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE);
        // START_CORKED keeps the stream paused until start() uncorks it, and ADJUST_LATENCY has
        // the server fit the source's latency to fragsize.
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
            return fail(context_error(context_));
        }
        settled = wait([&] {
            auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) return fail(pulse_error_text(PA_ERR_TIMEOUT));
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(context_error(context_));
        // Set last and with the loop still locked, so a state callback either came earlier and
        // stayed silent or comes later and is reported.
        opened_ = true;
        return ok();
    }

    Status start() override {
        Locked lock(loop_);
        struct Outcome {
            PulseCaptureStream* self;
            bool done = false;
            bool success = false;
        } outcome{this};
        // Zero means uncork. The answer arrives on the capture thread, which fills outcome and
        // wakes the wait below.
        pa_operation* op = pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* user) {
                auto* o = static_cast<Outcome*>(user);
                o->done = true;
                o->success = success != 0;
                pa_threaded_mainloop_signal(o->self->loop_, 0);
            },
            &outcome);
        if (!op) return fail(context_error(context_));
        // A stream that fails meanwhile may never answer, so its state ends the wait too.
        bool settled = wait([&] { return outcome.done || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); });
        // outcome lives on this stack frame; a callback arriving after the return would write into
        // memory that is gone.
        if (!outcome.done) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!settled) return fail(pulse_error_text(PA_ERR_TIMEOUT));
        if (!outcome.success) return fail(context_error(context_));
        return ok();
    }

private:
    // Holds the loop's lock for a scope, so each early return gives it back.
    // pa_threaded_mainloop_wait releases it while asleep, which is what lets the callbacks run.
    struct Locked {
        explicit Locked(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

    // Called with the loop locked. A timer bounds the wait so a silent server cannot hang a worker.
    template <class Done>
    bool wait(Done done) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool fired = false;
        } timer{loop_};
        // The timer fires on the loop's own thread and signals like the other callbacks do. A
        // signal only means "look again": the loop below tests its condition after each one.
        pa_time_event* event = pa_context_rttime_new(
            context_, pa_rtclock_now() + kWaitTimeoutUsec,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
                auto* t = static_cast<Timer*>(user);
                t->fired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
        // Must be freed before returning, because its callback points at the local timer.
        if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
        // Asked once more, so a condition met just as the timer fired still counts as success.
        return done();
    }

    static void on_context_state(pa_context* c, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->report(context_error(c));
        // Sent for every state, also the intermediate ones, since wait() decides for itself
        // whether the new state is enough.
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_stream_state(pa_stream* s, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            // A stream has no error code of its own; libpulse records it in the stream's context.
            self->report(context_error(pa_stream_get_context(s)));
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_read(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        // More than one fragment may be waiting, so the buffer is emptied on each call.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means an empty buffer, and then there is nothing to drop.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data) carries nothing to keep.
            if (data) self->on_data_(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
            // Needed for holes as well, or the next peek would return the same fragment. It also
            // ends the life of the memory the span pointed to, so on_data_ must copy what it wants
            // to keep.
            pa_stream_drop(s);
        }
    }

    // Only failures of a stream that was running count; failures while opening are returned.
    void report(const std::string& text) {
        // A lost connection fails both the context and the stream, but exchange returns the old
        // value, so only the first caller gets through. opened_ is tested first so that a failure
        // during opening does not use up that one report.
        if (!opened_ || reported_.exchange(true)) return;
        if (on_error_) on_error_(text);
    }

    CaptureDataCallback on_data_;
    CaptureErrorCallback on_error_;
    // These three stay null until open() creates them, and the destructor relies on that to undo a
    // partial open.
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool opened_ = false;  // written and read with the loop locked
    std::atomic<bool> reported_{false};
};

// ---------------------------------------------------------------- the service

class PulseAudioCapture : public AudioCapture {
public:
    Result<std::optional<AudioInputDevice>> default_input_device() override {
        QueryConnection conn;
        if (auto s = conn.connect(); !s) return fail(s.error());
        auto name = conn.default_source_name();
        if (!name) return fail(name.error());
        auto sources = conn.sources();
        if (!sources) return fail(sources.error());
        // Points into the sources list, which is not changed before the function returns.
        const SourceRecord* first_input = nullptr;
        for (const auto& r : *sources) {
            // Skipped before the names are compared, so a monitor is not returned even when it is
            // the server's default.
            if (r.monitor) continue;
            if (r.name == *name) return std::optional<AudioInputDevice>(to_device(r));
            if (!first_input) first_input = &r;
        }
        // The server's default may be an output's monitor (or stale); the user still expects a
        // dictation to come from a microphone when there is one.
        if (first_input) return std::optional<AudioInputDevice>(to_device(*first_input));
        // Having no microphone at all is an empty success, not an error.
        return std::optional<AudioInputDevice>();
    }

    Result<std::vector<AudioInputDevice>> input_devices() override {
        QueryConnection conn;
        if (auto s = conn.connect(); !s) return fail(s.error());
        auto sources = conn.sources();
        if (!sources) return fail(sources.error());
        std::vector<AudioInputDevice> out;
        for (const auto& r : *sources) {
            // The same filter as in default_input_device, so a device that one reports is also
            // listed by the other while the sources stay the same.
            if (!r.monitor) out.push_back(to_device(r));
        }
        return out;
    }

    Result<AudioInputConfig> default_input_config(const AudioInputDevice& device) override {
        QueryConnection conn;
        if (auto s = conn.connect(); !s) return fail(s.error());
        auto record = conn.source(device.id);
        if (!record) return fail(record.error());
        // The Result has succeeded here, but its optional is empty: the server answered that it
        // has no such source, for example after the device was unplugged.
        if (!*record) return fail(pulse_error_text(PA_ERR_NOENTITY));
        return AudioInputConfig{(*record)->spec.rate, (*record)->spec.channels};
    }

    Result<std::unique_ptr<CaptureStream>> build_input_stream(const AudioInputDevice& device,
                                                              const AudioInputConfig& config,
                                                              CaptureDataCallback on_data,
                                                              CaptureErrorCallback on_error) override {
        auto stream = std::make_unique<PulseCaptureStream>(std::move(on_data), std::move(on_error));
        // Blocks until the server has accepted the stream or a wait runs out. On failure the
        // unique_ptr destroys the stream, whose destructor releases whatever open() had created.
        if (auto s = stream->open(device.id, config); !s) return fail(s.error());
        return std::unique_ptr<CaptureStream>(std::move(stream));
    }
};

}  // namespace

// The service has no fields and opens a new connection for each call, so calls share nothing
// through it.
std::shared_ptr<AudioCapture> make_pulse_audio_capture() { return std::make_shared<PulseAudioCapture>(); }

std::string pulse_error_text(int error_code) {
    switch (error_code) {
        // Because of DONT_MOVE the server kills a stream whose source goes away, which arrives as
        // this code.
        case PA_ERR_KILLED:
            return "The requested device is no longer available. For example, it has been unplugged.";
        case PA_ERR_NOENTITY:
            return "The requested device was not found";
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY:
            return std::string("The sound server refused permission to record: ") + pa_strerror(error_code);
        case PA_ERR_BUSY:
            return std::string("The device is busy: ") + pa_strerror(error_code);
        default: {
            const char* text = pa_strerror(error_code);
            // pa_strerror returns null for a code outside its table, and a std::string must not be
            // built from null.
            return text ? text : "Unknown sound server error " + std::to_string(error_code);
        }
    }
}

}  // namespace zonvo
