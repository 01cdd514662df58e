// pellix-desktop.exe: the Pellix window on Windows.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_thread_win32.h"
#include "app/relaunch.h"
#include "app/shell_win32.h"
#include "app/single_instance_win32.h"
#include "app/webview2_loader_win32.h"
#include "app/webview2_missing.h"
#include "page/program_start.h"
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

// The program's arguments after its name, as UTF-8.
std::vector<std::string> program_arguments() {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; words != nullptr && i < count; ++i) args.push_back(narrow(words[i]));
  LocalFree(words);
  return args;
}

// A start made by a restart waits, at most a minute, for the process that made it to end, so it
// finds the single-instance lock and every file free. The flag goes; the rest stays.
void wait_for_earlier_start(std::vector<std::string>& args) {
  if (args.empty() || !args.front().starts_with(kAfterExitFlag)) return;
  const std::string value = args.front().substr(kAfterExitFlag.size());
  args.erase(args.begin());
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || end == nullptr || *end != '\0') return;
  auto* earlier = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
  // Only a handle this process really inherited is waited for; anything else is no process.
  if (GetProcessId(earlier) == 0) return;
  WaitForSingleObject(earlier, 60'000);
  CloseHandle(earlier);
}

int start(HINSTANCE instance, int show) {
  // The identity the Start-menu shortcut carries, so the taskbar groups the window with it.
  SetCurrentProcessExplicitAppUserModelID(L"" PELLIX_APP_ID);
  std::vector<std::string> args = program_arguments();
  wait_for_earlier_start(args);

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

  if (Status set = set_child_environment(); !set) return report_cannot_start(set.error());
  // Removal later takes the settings folder away only if Pellix made it.
  (void)record_config_dir_presence();
  if (Status queue = start_main_thread_queue(); !queue) return report_cannot_start(queue.error());
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return report_cannot_start("COM did not start");
  return run_window_shell(instance, show, loader.value(), args);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // DLLs come from the system folder and the program's own, never the current folder or PATH.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  const int code = start(instance, show);
  // Work may still run on other threads when the program ends (a tool run the user quit
  // during, a download): nothing it uses may be destroyed under it, so the process ends here,
  // with its output written out and no destructor run.
  std::fflush(nullptr);
  std::_Exit(code);
}
