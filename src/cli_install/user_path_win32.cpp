#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli_install/user_path.h"

namespace pellix {

namespace {

// powershell.exe from the system's own folder, else from a folder named on PATH by its full
// path. Never the program's folder nor the current folder, where the system's program search
// looks first: a powershell.exe left in a cloned repository or in Downloads would run there.
Result<std::filesystem::path> find_powershell() {
  namespace fs = std::filesystem;
  std::error_code error;
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const fs::path program =
        fs::path(std::wstring(system, length)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    if (fs::is_regular_file(program, error)) return program;
  }
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(L';', start), path.size());
    const fs::path folder(path.substr(start, end - start));
    start = end + 1;
    if (!folder.is_absolute()) continue;
    const fs::path program = folder / L"powershell.exe";
    if (fs::is_regular_file(program, error)) return program;
  }
  return fail(
      "cannot run powershell: there is none in the system folder nor in a folder on PATH named "
      "by its full path");
}

Status run_script(std::string_view script, const std::string& folder_text) {
  Result<std::filesystem::path> program = find_powershell();
  if (!program) return fail(program.error());
  return run_powershell(*program, script, folder_text);
}

}  // namespace

Status add_to_user_path(const std::string& folder_text) {
  return run_script(powershell_add_script(), folder_text);
}

Status remove_from_user_path(const std::string& folder_text) {
  return run_script(powershell_remove_script(), folder_text);
}

}  // namespace pellix
