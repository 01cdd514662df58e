// pellix-desktop.exe: the Pellix window on Windows.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "app/single_instance_win32.h"
#include "app/webview2_loader_win32.h"
#include "app/webview2_missing.h"
#include "app/window_win32.h"
#include "platform/wide_text_win32.h"

namespace {

using namespace pellix;

constexpr int kExitCannotStart = 4;

// PELLIX_NO_DIALOG=1 (tests, unattended runs): what would be a dialog goes to standard error.
bool dialogs_off() {
  wchar_t value[2] = {};
  return GetEnvironmentVariableW(L"PELLIX_NO_DIALOG", value, 2) == 1 && value[0] == L'1';
}

void write_error(const std::string& text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  const std::string line = "pellix-desktop: " + text + "\n";
  DWORD written = 0;
  WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void open_download_page() {
  const std::wstring url = widen(kWebView2DownloadUrl);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = url.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute))
    MessageBoxW(nullptr, (L"Cannot open " + url).c_str(), L"Pellix", MB_OK | MB_ICONERROR);
}

int report_no_runtime() {
  if (dialogs_off()) {
    write_error(webview2_missing_text());
    return kExitNoWebView2Runtime;
  }
  const std::wstring text = widen(webview2_missing_text() + "\n\n" + webview2_download_question());
  if (MessageBoxW(nullptr, text.c_str(), L"Pellix", MB_YESNO | MB_ICONERROR) == IDYES)
    open_download_page();
  return kExitNoWebView2Runtime;
}

int report_cannot_start(const std::string& reason) {
  const std::string text =
      "Pellix cannot start: " + reason + ". Installing Pellix again repairs it.";
  if (dialogs_off())
    write_error(text);
  else
    MessageBoxW(nullptr, widen(text).c_str(), L"Pellix", MB_OK | MB_ICONERROR);
  return kExitCannotStart;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // DLLs come from the system folder and the program's own, never the current folder or PATH.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);

  SingleInstance instance_lock;
  if (!instance_lock.first()) {
    bring_first_window_forward();
    return 0;
  }

  // The loader reads these too: another runtime's folder is another program's code in ours, and
  // extra browser arguments could open the page to debugging from other processes. The program
  // chooses its runtime and its arguments itself.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);

  Result<WebView2Loader> loader = WebView2Loader::load();
  if (!loader) return report_cannot_start(loader.error());
  if (loader.value().runtime_version().empty()) return report_no_runtime();

  Result<HWND> window = create_main_window(instance, show);
  if (!window) return report_cannot_start(window.error());
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
