/*
 * Plays scripted microphones: the owner hands out the devices and errors that were set on it, and
 * a stream built from it replays a copy of the script on a thread of its own. The owner's mutex
 * guards the devices, the script and the counters, while a stream has a mutex of its own for the
 * stop flag. A stream reports back when its script has run to the end and when it is destroyed,
 * and both reports wake wait_scripts_played. Streams keep a plain reference to the owner, so it
 * must outlive them.
 */
#include "platform/fake_audio_capture.h"

#include <atomic>
#include <thread>

namespace zonvo {

class FakeCaptureStream : public CaptureStream {
public:
    FakeCaptureStream(FakeAudioCapture& owner, std::vector<FakeCaptureBlock> script,
                      std::optional<std::string> start_error, CaptureDataCallback on_data,
                      CaptureErrorCallback on_error)
        : owner_(owner),
          script_(std::move(script)),
          start_error_(std::move(start_error)),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {}

    // The flag is set under the mutex so the player cannot miss it between its check and its
    // sleep. The join waits for a callback in progress, so a stream must not be dropped from its
    // own callback. The owner is told last: once live_streams() falls, that stream is silent.
    ~FakeCaptureStream() override {
        {
            std::lock_guard g(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        owner_.stream_ended();
    }

    Status start() override {
        // No thread is created on this path, which is why the destructor asks joinable() first.
        if (start_error_) return fail(*start_error_);
        thread_ = std::thread([this] { play(); });
        return ok();
    }

private:
    void play() {
        for (const auto& block : script_) {
            {
                std::unique_lock l(mutex_);
                // True only when the stream is being dropped, and that is checked even for a delay
                // of 0. With delays of 0 and 50 ms and a drop after 20 ms, the first block is
                // delivered, the second is not, and the script does not count as played.
                if (wake_.wait_for(l, block.delay, [&] { return stopping_; })) return;
            }
            if (block.error) {
                on_error_(*block.error);
            } else {
                on_data_(std::span<const float>(block.samples));
            }
        }
        owner_.script_played();
    }

    FakeAudioCapture& owner_;
    std::vector<FakeCaptureBlock> script_;
    std::optional<std::string> start_error_;
    CaptureDataCallback on_data_;
    CaptureErrorCallback on_error_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

void FakeAudioCapture::add_device(FakeDevice device) {
    std::lock_guard g(mutex_);
    devices_.push_back(std::move(device));
}

void FakeAudioCapture::set_default(std::optional<std::string> device_id) {
    std::lock_guard g(mutex_);
    default_id_ = std::move(device_id);
}

void FakeAudioCapture::set_list_error(std::optional<std::string> text) {
    std::lock_guard g(mutex_);
    list_error_ = std::move(text);
}

void FakeAudioCapture::set_script(std::vector<FakeCaptureBlock> blocks) {
    std::lock_guard g(mutex_);
    script_ = std::move(blocks);
}

std::vector<std::string> FakeAudioCapture::streams_built() {
    std::lock_guard g(mutex_);
    return built_;
}

int FakeAudioCapture::live_streams() {
    std::lock_guard g(mutex_);
    return live_;
}

bool FakeAudioCapture::wait_scripts_played(int count, std::chrono::milliseconds timeout) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, timeout, [&] { return played_ >= count; });
}

// Called with mutex_ held; the pointer is good only that long, since add_device may move the
// elements. Of two devices with the same id the first wins.
const FakeDevice* FakeAudioCapture::find(const std::string& id) const {
    for (const auto& d : devices_) {
        if (d.device.id == id) return &d;
    }
    return nullptr;
}

void FakeAudioCapture::stream_ended() {
    std::lock_guard g(mutex_);
    --live_;
    changed_.notify_all();
}

void FakeAudioCapture::script_played() {
    std::lock_guard g(mutex_);
    ++played_;
    changed_.notify_all();
}

Result<std::optional<AudioInputDevice>> FakeAudioCapture::default_input_device() {
    std::lock_guard g(mutex_);
    if (!default_id_) return std::optional<AudioInputDevice>();
    const FakeDevice* d = find(*default_id_);
    // A default id that matches no device reads as "no default", not as an error.
    if (!d) return std::optional<AudioInputDevice>();
    return std::optional<AudioInputDevice>(d->device);
}

Result<std::vector<AudioInputDevice>> FakeAudioCapture::input_devices() {
    std::lock_guard g(mutex_);
    if (list_error_) return fail(*list_error_);
    std::vector<AudioInputDevice> out;
    for (const auto& d : devices_) out.push_back(d.device);
    return out;
}

Result<AudioInputConfig> FakeAudioCapture::default_input_config(const AudioInputDevice& device) {
    std::lock_guard g(mutex_);
    const FakeDevice* d = find(device.id);
    if (!d) return fail("The requested device was not found");
    if (d->config_error) return fail(*d->config_error);
    return d->config;
}

Result<std::unique_ptr<CaptureStream>> FakeAudioCapture::build_input_stream(const AudioInputDevice& device,
                                                                            const AudioInputConfig&,
                                                                            CaptureDataCallback on_data,
                                                                            CaptureErrorCallback on_error) {
    std::lock_guard g(mutex_);
    const FakeDevice* d = find(device.id);
    if (!d) return fail("The requested device was not found");
    if (d->build_error) return fail(*d->build_error);
    built_.push_back(device.id);
    ++live_;
    // script_ is copied here, so a later set_script affects only streams built after it.
    return std::unique_ptr<CaptureStream>(std::make_unique<FakeCaptureStream>(
        *this, script_, d->start_error, std::move(on_data), std::move(on_error)));
}

}  // namespace zonvo
