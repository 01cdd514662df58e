#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/relaunch.h"
#include "platform/command_line.h"
#include "platform/path_text.h"
#include "platform/wide_text_win32.h"

namespace pellix {

// The new process is started at once, given a handle on this one that it alone inherits
// (`--after-exit=HANDLE`), and waits on it before it takes the single-instance lock: no helper
// process, and no process id that could be reused meanwhile.
Status start_after_exit(const std::filesystem::path& program,
                        const std::vector<std::string>& args) {
  const std::string cannot = "cannot start " + display_path(program) + " again: ";
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    return fail(cannot + "error " + std::to_string(GetLastError()));
  }
  std::vector<std::string> all{std::string(kAfterExitFlag) +
                               std::to_string(reinterpret_cast<std::uintptr_t>(self))};
  all.insert(all.end(), args.begin(), args.end());
  Result<std::string> line = windows_command_line(display_path(program), all);
  if (!line) {
    CloseHandle(self);
    return fail(cannot + line.error());
  }
  std::wstring command = widen(*line);

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  bool ready = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
               UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &self,
                                         sizeof self, nullptr, nullptr);
  const bool listed = ready;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  const std::wstring application = program.wstring();
  // Out of any job this process is in, so that ending this one does not end the new one; a job
  // that allows no breakaway refuses that, and then the start goes on inside it.
  for (DWORD breakaway : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), DWORD{0}}) {
    if (!ready) break;
    if (CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | breakaway, nullptr, nullptr,
                       &startup.StartupInfo, &process)) {
      break;
    }
    ready = GetLastError() == ERROR_ACCESS_DENIED && breakaway != 0;
  }
  const bool started = ready && process.hProcess != nullptr;
  const DWORD error = started ? 0 : GetLastError();
  if (listed) DeleteProcThreadAttributeList(attributes);
  CloseHandle(self);
  if (!started) return fail(cannot + "error " + std::to_string(error));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ok_status();
}

}  // namespace pellix
