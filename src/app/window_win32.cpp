/*
 * Registers the main window's class and creates the window at a DPI-scaled size, centred on the
 * cursor's monitor. The program's message handler is kept in one static slot that the window
 * procedure asks first. Whatever it leaves unanswered gets the minimum track size and per-monitor
 * rescaling here, then DefWindowProcW. The handler must be stored before the window exists,
 * because creation already sends messages.
 */
#include "app/window_win32.h"

#include <shellscalingapi.h>

#include <algorithm>
#include <utility>

#include "app/single_instance_win32.h"

namespace pellix {
namespace {

// Client size and minimum outer size at 96 DPI (100 %), as on Linux.
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 760;
constexpr int kMinimumWidth = 480;
constexpr int kMinimumHeight = 600;

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

// One handler for the whole process: a second create_main_window call replaces it for every window
// of the class.
WindowMessages& program_messages() {
  static WindowMessages messages;
  return messages;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // An empty handler, or one answering nullopt, falls through to the defaults below.
  if (program_messages()) {
    if (std::optional<LRESULT> handled = program_messages()(window, message, wparam, lparam)) {
      return *handled;
    }
  }
  switch (message) {
    case WM_GETMINMAXINFO: {
      const UINT dpi = GetDpiForWindow(window);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // Scaled from 96 DPI: at 144 DPI the minimum width 480 becomes MulDiv(480, 144, 96) = 720
      // pixels.
      limits->ptMinTrackSize.x =
          MulDiv(kMinimumWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
      limits->ptMinTrackSize.y =
          MulDiv(kMinimumHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: take the size Windows suggests for it.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The outer rectangle of the client size at the monitor's scale, centred in its work area.
RECT centred_rect(HMONITOR monitor, UINT dpi) {
  // Client size first; AdjustWindowRectExForDpi then adds the frame and caption for kStyle at this
  // DPI, so the page area itself is 600 by 760 at 100 %.
  RECT rect{0, 0, MulDiv(kClientWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(kClientHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const RECT& area = info.rcWork;
  // std::max keeps a window larger than the work area pinned to its top-left corner rather than
  // pushed off it; otherwise the spare space is split evenly.
  const int left = area.left + std::max(0L, (area.right - area.left - width) / 2);
  const int top = area.top + std::max(0L, (area.bottom - area.top - height) / 2);
  return RECT{left, top, left + width, top + height};
}

}  // namespace

Result<HWND> create_main_window(HINSTANCE instance, WindowMessages messages) {
  // Stored before RegisterClassExW and CreateWindowExW, because creation already sends
  // WM_GETMINMAXINFO and others through window_procedure.
  program_messages() = std::move(messages);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClassName;
  window_class.hIcon = LoadIconW(instance, L"APP_ICON");
  window_class.hIconSm = window_class.hIcon;
  if (RegisterClassExW(&window_class) == 0) return fail("cannot register the window class");

  // The monitor the user started from: the one under the cursor.
  POINT cursor{};
  GetCursorPos(&cursor);
  const HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
  UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
  // Only the horizontal DPI is used; on failure it falls back to 96, so the size stays at 100 %.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)))
    dpi_x = USER_DEFAULT_SCREEN_DPI;
  const RECT rect = centred_rect(monitor, dpi_x);
  HWND window = CreateWindowExW(0, kWindowClassName, L"Pellix", kStyle, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                instance, nullptr);
  if (window == nullptr) return fail("cannot create the window");
  return window;
}

}  // namespace pellix
