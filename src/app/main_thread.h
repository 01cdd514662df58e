// Running work on the GTK main loop from any thread.
#pragma once

#include <functional>

namespace pellix {

// Queues `work` to run once on the main loop; safe from any thread.
void run_on_main_thread(std::function<void()> work);

}  // namespace pellix
