#pragma once
// Where the time of one dictation went, read from the app's own log: from the release of the
// hotkey to each stage the app logs ("Dictation stopped", "Dictation transcribed", "Dictation
// result ready", "Paste started", "Paste keys sent") and to the text's arrival in the window.
#include <chrono>
#include <string>

namespace zonvo::bench {

// One line: the milliseconds from `released` to each stage logged after it, and to `arrived`.
std::string dictation_stages(const std::string& app_log,
                             std::chrono::system_clock::time_point released,
                             std::chrono::system_clock::time_point arrived);

}  // namespace zonvo::bench
