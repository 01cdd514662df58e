#include <windows.h>

#include <system_error>

#include "cli_install/user_path.h"

namespace pellix {

namespace {

// powershell.exe as the system's program search finds it.
Result<std::filesystem::path> find_powershell() {
  wchar_t found[MAX_PATH];
  const DWORD length = ::SearchPathW(nullptr, L"powershell.exe", nullptr, MAX_PATH, found, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    const DWORD error = length == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return fail("cannot run powershell: " +
                std::system_category().message(static_cast<int>(error)));
  }
  return std::filesystem::path(std::wstring(found, length));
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
