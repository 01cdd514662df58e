#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/document_names.h"
#include "app/main_thread.h"
#include "app/opener.h"
#include "base/thread_start.h"
#include "page/permissions.h"
#include "platform/path_text.h"
#include "platform/wide_text_win32.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", size);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : narrow(message);
}

// The shell's calls may wait on a slow handler or show a dialog of their own, so each runs on a
// thread of its own with COM set up, and reports on the main loop.
void on_shell_thread(std::function<Status()> work, OpenerDone done) {
  auto shared_done = std::make_shared<OpenerDone>(std::move(done));
  Result<std::thread> thread = start_thread([work = std::move(work), shared_done] {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Status status = work();
    if (SUCCEEDED(com)) CoUninitialize();
    run_on_main_thread([shared_done, status = std::move(status)] { (*shared_done)(status); });
  });
  if (!thread) {
    run_on_main_thread([shared_done, error = thread.error()] {
      (*shared_done)(fail("cannot open it now: " + error));
    });
    return;
  }
  thread.value().detach();
}

Status shell_open(const std::wstring& target, const std::string& shown) {
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // No asynchronous hand-off: this thread waits for the shell, not the program it starts.
  execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"open";
  execute.lpFile = target.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&execute)) return ok_status();
  return fail("cannot open " + shown + ": " + system_message(GetLastError()));
}

Status show_in_folder(const std::string& path) {
  const std::wstring wide = path_from_utf8(path).wstring();
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(wide.c_str());
  if (item == nullptr) return fail("cannot reveal " + path + ": it is not there");
  const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  if (SUCCEEDED(shown)) return ok_status();
  return fail("cannot reveal " + path + ": " + system_message(static_cast<DWORD>(shown)));
}

}  // namespace

void open_url(const std::string& url, OpenerDone done) {
  on_shell_thread([url] { return shell_open(widen(url), url); }, std::move(done));
}

void open_path(const std::string& path, OpenerDone done) {
  on_shell_thread(
      [path]() -> Status {
        const fs::path file = path_from_utf8(path);
        std::error_code error;
        // A folder opens in Explorer; a file only when it is a document, since opening a
        // program, a script or a shortcut runs it.
        if (!fs::is_directory(file, error) && !is_document_name(file)) {
          return fail("Pellix opens only documents such as .log and .txt files, not " + path);
        }
        return shell_open(file.wstring(), path);
      },
      std::move(done));
}

void reveal_path(const std::string& path, OpenerDone done) {
  on_shell_thread(
      [path]() -> Status {
        if (Status shown = show_in_folder(path); shown) return shown;
        // The file may be gone: its folder still opens.
        Result<fs::path> folder = reveal_fallback_folder(path);
        if (!folder) return fail(folder.error());
        return shell_open(folder->wstring(), display_path(*folder));
      },
      std::move(done));
}

}  // namespace pellix
