/*
 * Records a sound source through parec into a raw file and finds the test tones in it afterwards.
 * The constructor returns once samples arrive; stop() ends the recording, loads the file and
 * passes it to find_tones(), which judges short frames one by one and joins neighbours of the same
 * frequency. Times count from the first recorded sample.
 */
#include "tone_listener.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zonvo::testing {

namespace {

// Must equal the rate given to parec below, or frequencies and times come out scaled.
constexpr int kRate = 16000;
constexpr std::size_t kFrame = kRate / 50;  // 20 ms

// The share of the frame's energy at the frequency: about 1 for a pure sine of that frequency.
double share_at(const std::int16_t* x, std::size_t n, double frequency) {
    // Goertzel's algorithm: a recurrence over the samples that yields the power at one frequency
    // without a full transform.
    double w = 2.0 * std::numbers::pi * frequency / kRate;
    double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double v = x[i] / 32768.0;
        double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += v * v;
    }
    if (energy <= 0) return 0;
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A has power near (A * n / 2) squared and energy near A * A * n / 2, so
    // the quotient is near 1 at any loudness.
    return power / (energy * static_cast<double>(n) / 2.0);
}

}  // namespace

std::vector<HeardTone> find_tones(const std::vector<std::int16_t>& samples, const std::vector<double>& frequencies) {
    // A loaded machine may leave short gaps in the server's output; they do not split a tone.
    constexpr double kGap = 0.08;
    constexpr double kFrameSeconds = static_cast<double>(kFrame) / kRate;
    std::vector<HeardTone> tones;
    // A last piece shorter than a frame is left out.
    for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        const std::int16_t* frame = samples.data() + at;
        double energy = 0;
        for (std::size_t i = 0; i < kFrame; ++i) energy += (frame[i] / 32768.0) * (frame[i] / 32768.0);
        // Skips near silence: an RMS of 0.003 is about 98 in 16-bit steps.
        if (std::sqrt(energy / kFrame) <= 0.003) continue;
        std::optional<double> match;
        for (double f : frequencies)
            if (share_at(frame, kFrame, f) > 0.5) match = f;
        if (!match) continue;
        double t = static_cast<double>(at) / kRate;
        // A tone that ended at 0.50 s goes on with a frame at 0.56 but not with one at 0.60, which
        // starts a new entry. The length then includes the gap.
        if (!tones.empty() && tones.back().frequency == *match &&
            t - (tones.back().start_seconds + tones.back().seconds) <= kGap) {
            tones.back().seconds = t + kFrameSeconds - tones.back().start_seconds;
        } else {
            tones.push_back({*match, t, kFrameSeconds});
        }
    }
    return tones;
}

ToneListener::ToneListener(std::string monitor_source, std::filesystem::path dir)
    : capture_(dir / "heard.raw") {
    // Samples left from an earlier run would otherwise pass for the start of this recording.
    std::filesystem::remove(capture_);
    recorder_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parec", "--device=" + monitor_source, "--raw", "--format=s16le",
                                 "--rate=16000", "--channels=1", "--latency-msec=10"},
        capture_, std::map<std::string, std::string>{}, dir / "parec.log");
    // Listening has begun once the first samples are written; a tone before that would be missed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline && std::filesystem::file_size(capture_, ec) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (std::filesystem::file_size(capture_, ec) == 0) throw std::runtime_error("parec records nothing");
}

ToneListener::~ToneListener() {
    // After stop() this is a second call on the same process, so ChildProcess::stop() has to bear
    // being repeated.
    if (recorder_) recorder_->stop();
}

std::vector<HeardTone> ToneListener::stop() {
    // The last tone may still be in the server's buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder_->stop();
    std::ifstream in(capture_, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    // Halving drops an odd last byte, a sample cut in two when the recorder ended.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return find_tones(samples, {440.0, 880.0});
}

}  // namespace zonvo::testing
