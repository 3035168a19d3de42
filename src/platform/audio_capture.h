#pragma once
// Microphone capture as the recorder needs it: the input devices with their friendly names, the
// default one, a device's own rate and channel count, and a float32 stream whose callbacks run on
// the capture thread. The real one talks to the sound server (PulseAudio, or PipeWire's pulse
// server); tests use FakeAudioCapture.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace zonvo {

struct AudioInputDevice {
    std::string id;                   // the sound server's own name for the source
    std::optional<std::string> name;  // the friendly name; absent when it cannot be read
};

struct AudioInputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// Interleaved float samples of one captured block, on the capture thread. Must not block.
using CaptureDataCallback = std::function<void(std::span<const float>)>;
// A failure of a running stream, as text. Capture may have ended; the stream still has to be dropped.
using CaptureErrorCallback = std::function<void(const std::string&)>;

class CaptureStream {
public:
    // Stops capture; returns only once no callback is running or will run again.
    virtual ~CaptureStream() = default;
    virtual Status start() = 0;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // None when the system has no default microphone.
    virtual Result<std::optional<AudioInputDevice>> default_input_device() = 0;
    // Microphones only: monitors of outputs are not inputs a user speaks into.
    virtual Result<std::vector<AudioInputDevice>> input_devices() = 0;
    virtual Result<AudioInputConfig> default_input_config(const AudioInputDevice& device) = 0;
    // The stream is built stopped; start() begins delivering blocks.
    virtual Result<std::unique_ptr<CaptureStream>> build_input_stream(const AudioInputDevice& device,
                                                                      const AudioInputConfig& config,
                                                                      CaptureDataCallback on_data,
                                                                      CaptureErrorCallback on_error) = 0;
};

// Capture through the sound server named by the environment (XDG_RUNTIME_DIR/pulse/native or
// PULSE_SERVER). Never starts a server of its own.
std::shared_ptr<AudioCapture> make_pulse_audio_capture();

// The text a sound-server error code is reported as. Device loss, a missing device, a busy device
// and refused access get texts that name them ("no longer available", "not found", "busy",
// "permission"), so a recording failure can be told apart for the user.
std::string pulse_error_text(int error_code);

}  // namespace zonvo
