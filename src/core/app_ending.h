#pragma once
// Set once the shell's loop has ended. Long work still running on the runtime (an update's
// download) gives up when it sees it, so the runtime's threads can be joined and the process ends
// within moments whatever the network does.
namespace zonvo {

void mark_app_ending();
bool app_ending();

}  // namespace zonvo
