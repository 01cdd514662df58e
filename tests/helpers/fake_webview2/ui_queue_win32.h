// How the stand-in runtime calls the window back: from the window's own message loop, on the
// thread that made the environment, never from inside a call the window is making. A
// message-only window of the runtime's own receives the posted work and a steady tick.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace fake_webview2 {

// Made once, on the thread that asked for the environment (the UI thread). False when the
// message-only window cannot be made.
bool start_ui_queue();

// Runs `work` later, from the UI thread's message loop. From any thread.
void post_to_ui(std::function<void()> work);

// Calls `tick` every `milliseconds` from the message loop, from now on (one tick function).
void start_ticks(UINT milliseconds, std::function<void()> tick);

// The UI thread; logs a failure naming `call` when the current thread is another.
bool on_ui_thread(const char* call);

}  // namespace fake_webview2
