#include "app/command_table.h"

#include <array>

namespace zonvo {

namespace {

// Grouped by the subsystem that does the work. A command is listed once its handler exists.
constexpr auto kCommands = std::to_array<CommandRow>({
    // ---- application core: settings ----

    // ---- application core: windows and links ----

    // ---- personal data store ----

    // ---- text processing and delivery ----

    // ---- audio capture and recording ----

    // ---- transcription ----

    // ---- end ----
    {"", Runs::Sync, nullptr},
});

}  // namespace

std::span<const CommandRow> command_table() {
    // The last row only keeps the list non-empty while sections fill in; it can never match, as no
    // name shorter than 10 bytes is looked up.
    return std::span<const CommandRow>(kCommands.data(), kCommands.size() - 1);
}

}  // namespace zonvo
