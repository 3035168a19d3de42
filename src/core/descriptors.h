#pragma once
// Descriptors of this process that a program it starts would inherit.

namespace zonvo {

// Marks every open descriptor above standard error close-on-exec. Ours are opened that way; this
// catches those that libraries open without the flag (WebKit's allocator keeps /dev/urandom open),
// so that a browser started for a link, or a helper process, never holds one of them.
void mark_descriptors_close_on_exec();

}  // namespace zonvo
