// Giving memory the process no longer uses back to the system. The allocator keeps what a burst
// of small blocks left behind (a page's queued lines, say) for later use, so without this a
// process that once held a lot keeps holding it.
#pragma once

namespace pellix {

void return_free_memory();

}  // namespace pellix
