/*
 * A message-only window, made on the thread that first calls start_ui_queue, runs the work posted
 * through post_to_ui and one tick callback on a timer, both inside that thread's message loop.
 * Work travels as a heap-allocated std::function whose pointer rides in LPARAM. queue_procedure
 * takes ownership of it and frees it after running. on_ui_thread compares the current thread with
 * the one recorded at start.
 */
#include "ui_queue_win32.h"

#include <memory>
#include <utility>

#include "check_log_win32.h"

namespace fake_webview2 {
namespace {

constexpr UINT kRunWork = WM_APP + 1;
constexpr UINT_PTR kTickTimer = 1;
constexpr const wchar_t* kQueueClass = L"PellixFakeWebView2Queue";

struct UiQueue {
  HWND window = nullptr;
  DWORD thread = 0;
  std::function<void()> tick;
};

UiQueue& queue() {
  static UiQueue state;
  return state;
}

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunWork) {
    // Takes ownership of the pointer that post_to_ui allocated, so the function is freed once it
    // has run.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
  }
  if (message == WM_TIMER && wparam == kTickTimer) {
    if (queue().tick) queue().tick();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&queue_procedure), &module);
  return module;
}

}  // namespace

bool start_ui_queue() {
  UiQueue& state = queue();
  // A second call keeps the first window and thread, so repeated environment requests share one
  // queue.
  if (state.window != nullptr) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = queue_procedure;
  window_class.hInstance = this_module();
  window_class.lpszClassName = kQueueClass;
  RegisterClassExW(&window_class);
  state.window = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 this_module(), nullptr);
  // Recorded even when the window could not be made.
  state.thread = GetCurrentThreadId();
  return state.window != nullptr;
}

void post_to_ui(std::function<void()> work) {
  auto* posted = new std::function<void()>(std::move(work));
  // When posting fails, queue_procedure never receives the pointer, so it is freed here.
  if (!PostMessageW(queue().window, kRunWork, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    log_fail("the stand-in runtime cannot post to its message-only window");
  }
}

void start_ticks(UINT milliseconds, std::function<void()> tick) {
  // Replaces any earlier tick function. The timer id is fixed, so a second call resets the same
  // timer rather than adding another.
  queue().tick = std::move(tick);
  SetTimer(queue().window, kTickTimer, milliseconds, nullptr);
}

bool on_ui_thread(const char* call) {
  if (GetCurrentThreadId() == queue().thread) return true;
  log_fail(std::string(call) + " was called from a thread other than the UI thread");
  return false;
}

}  // namespace fake_webview2
