#pragma once
// Test double of the capture layer: devices, failures and the blocks each started stream delivers
// are set by the test; a stream plays its script on a capture thread of its own.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture.h"

namespace zonvo {

struct FakeCaptureBlock {
    std::vector<float> samples;        // interleaved, delivered as one block
    std::optional<std::string> error;  // instead of samples: the stream reports this failure
    std::chrono::milliseconds delay{0};  // waited before the block
};

struct FakeDevice {
    AudioInputDevice device;
    AudioInputConfig config;
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
};

class FakeAudioCapture : public AudioCapture {
public:
    // ---- set-up ----
    void add_device(FakeDevice device);
    void set_default(std::optional<std::string> device_id);
    void set_list_error(std::optional<std::string> text);
    void set_script(std::vector<FakeCaptureBlock> blocks);

    // ---- observation ----
    // Device ids that streams were built on, in order.
    std::vector<std::string> streams_built();
    int live_streams();
    // Waits until `count` started streams have played their whole script.
    bool wait_scripts_played(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    Result<std::optional<AudioInputDevice>> default_input_device() override;
    Result<std::vector<AudioInputDevice>> input_devices() override;
    Result<AudioInputConfig> default_input_config(const AudioInputDevice& device) override;
    Result<std::unique_ptr<CaptureStream>> build_input_stream(const AudioInputDevice& device,
                                                              const AudioInputConfig& config,
                                                              CaptureDataCallback on_data,
                                                              CaptureErrorCallback on_error) override;

private:
    friend class FakeCaptureStream;
    const FakeDevice* find(const std::string& id) const;
    void stream_ended();
    void script_played();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FakeDevice> devices_;
    std::optional<std::string> default_id_;
    std::optional<std::string> list_error_;
    std::vector<FakeCaptureBlock> script_;
    std::vector<std::string> built_;
    int live_ = 0;
    int played_ = 0;
};

}  // namespace zonvo
