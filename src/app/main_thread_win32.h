// The Windows side of run_on_main_thread: work queued from any thread runs on the thread that
// called start_main_thread_queue, from its message loop, modal loops (a menu, a dialog, a
// resize) included.
#pragma once

#include "base/result.h"

namespace pellix {

// Makes the message-only window the queue wakes; call once, on the main thread, before anything
// queues work.
Status start_main_thread_queue();

}  // namespace pellix
