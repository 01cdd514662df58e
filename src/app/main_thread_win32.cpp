/*
 * Runs queued work on the thread that owns a hidden message-only window. run_on_main_thread
 * appends to a locked queue and posts one wake message, and the window procedure drains the queue
 * when that message arrives. start_main_thread_queue must run on that thread. Work queued before
 * it only waits until a later call posts a wake.
 */
#include "app/main_thread_win32.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "app/main_thread.h"

namespace pellix {
namespace {

constexpr UINT kRunQueued = WM_APP + 10;

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool woken = false;
  HWND window = nullptr;
};

Queue& queue() {
  static Queue instance;
  return instance;
}

// Runs what was queued before this turn; work queued meanwhile wakes the loop again.
void run_queued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(queue().mutex);
    batch.swap(queue().work);
    queue().woken = false;
  }
  // The work runs outside the lock, so it may queue more work without deadlocking on the mutex.
  for (std::function<void()>& work : batch) work();
}

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunQueued) {
    run_queued();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Status start_main_thread_queue() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = queue_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"PellixMainThreadQueue";
  if (RegisterClassExW(&window_class) == 0) return fail("cannot register the work queue's class");
  // Message-only: never shown, never enumerated, and not reached by broadcasts.
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return fail("cannot make the work queue's window");
  std::lock_guard<std::mutex> lock(queue().mutex);
  queue().window = window;
  return ok_status();
}

void run_on_main_thread(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(queue().mutex);
  queue().work.push_back(std::move(work));
  if (queue().woken || queue().window == nullptr) return;
  // At most one wake is outstanding at a time. If posting fails, woken stays false and the next
  // call tries again.
  queue().woken = PostMessageW(queue().window, kRunQueued, 0, 0) != 0;
}

}  // namespace pellix
