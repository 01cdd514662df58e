#include "app/tray_win32.h"

// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>

namespace pellix {
namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kTrayId = 1;

}  // namespace

Status Tray::notify(DWORD action) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  std::wcsncpy(data.szTip, L"Pellix", sizeof data.szTip / sizeof data.szTip[0] - 1);
  if (!Shell_NotifyIconW(action, &data)) return fail("the taskbar did not take the tray icon");
  if (action == NIM_ADD) {
    // Version 4: the click's kind arrives in the low word, the point in the wide parameter.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return ok_status();
}

Status Tray::add(HWND window, HINSTANCE instance) {
  window_ = window;
  // Explorer says so when it starts again (after a crash, a restart of the shell).
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // The small icon at the size the taskbar draws it at this scale, not a scaled 32×32.
  if (FAILED(LoadIconMetric(instance, L"APP_ICON", LIM_SMALL, &icon_))) {
    icon_ = LoadIconW(nullptr, IDI_APPLICATION);
  }
  // Wanted from now on, even when the taskbar is not there yet: it gets the icon when it starts.
  added_ = true;
  return notify(NIM_ADD);
}

void Tray::remove() {
  if (!added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

void Tray::show_menu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_STRING, kTrayOpenCommand, L"Open Pellix");
  AppendMenuW(menu, MF_STRING, kTrayQuitCommand, L"Quit Pellix");
  SetMenuDefaultItem(menu, kTrayOpenCommand, FALSE);
  POINT point{};
  GetCursorPos(&point);
  // The menu closes when the user clicks elsewhere only if its window is in the foreground.
  SetForegroundWindow(window_);
  TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | GetSystemMetrics(SM_MENUDROPALIGNMENT), point.x, point.y,
                   window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

bool Tray::handle(UINT message, WPARAM, LPARAM lparam) {
  if (message == kTrayMessage) {
    switch (LOWORD(lparam)) {
      case WM_CONTEXTMENU:
      case NIN_SELECT:
      case NIN_KEYSELECT:
        show_menu();
        break;
      default:
        break;
    }
    return true;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    if (added_) (void)notify(NIM_ADD);
    return true;
  }
  return false;
}

}  // namespace pellix
