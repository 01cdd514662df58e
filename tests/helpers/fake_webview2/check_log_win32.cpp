#include "check_log_win32.h"

#include <windows.h>

#include <mutex>

#include "platform/wide_text_win32.h"

namespace fake_webview2 {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::wstring log_path() {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD length = GetEnvironmentVariableW(L"PELLIX_FAKE_WEBVIEW2_LOG", path, MAX_PATH * 4);
  return length == 0 || length >= MAX_PATH * 4 ? std::wstring() : std::wstring(path, length);
}

}  // namespace

void log_line(const std::string& line) {
  static const std::wstring path = log_path();
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(log_mutex());
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
}

bool check(bool passed, const std::string& what) {
  log_line((passed ? "ok: " : "FAIL: ") + what);
  return passed;
}

void log_fail(const std::string& what) {
  log_line("FAIL: " + what);
}

}  // namespace fake_webview2
