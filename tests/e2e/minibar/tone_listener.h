#pragma once
// Listens to what the app plays: records the test sound server's output (the monitor of its null
// sink) and finds the sine tones in it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace zonvo::testing {

struct HeardTone {
    double frequency;      // the probed frequency it matched
    double start_seconds;  // from the start of the listening
    double seconds;        // how long it sounded
};

// Probes each 20 ms frame for the given frequencies: a frame belongs to a tone when one of them
// holds most of its energy and it is not near silence. 16 kHz mono samples.
std::vector<HeardTone> find_tones(const std::vector<std::int16_t>& samples, const std::vector<double>& frequencies);

class ToneListener {
public:
    ToneListener(std::string monitor_source, std::filesystem::path dir);
    ~ToneListener();
    // Stops listening and returns the tones heard at 440 and 880 Hz.
    std::vector<HeardTone> stop();

private:
    std::filesystem::path capture_;
    std::unique_ptr<ChildProcess> recorder_;
};

}  // namespace zonvo::testing
