#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli_install/user_path.h"
#include "platform/wide_text_win32.h"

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
    const fs::path folder(std::wstring_view(path).substr(start, end - start));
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

// Whether HKCU\Environment\Path, as written (unexpanded), holds `folder_text` between two ';'
// (or an end), compared as the scripts compare (ignoring case).
bool user_path_holds(const std::string& folder_text) {
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, text.data(),
                     &bytes) != ERROR_SUCCESS) {
    return false;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  // a run of whole pieces: the folder text may itself hold a ';'
  const std::wstring folder = widen(folder_text);
  for (std::size_t start = 0; start + folder.size() <= text.size();) {
    const std::size_t end = start + folder.size();
    if ((end == text.size() || text[end] == L';') &&
        ::CompareStringOrdinal(text.data() + start, static_cast<int>(folder.size()), folder.data(),
                               static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
    const std::size_t next = text.find(L';', start);
    if (next == std::wstring::npos) break;
    start = next + 1;
  }
  return false;
}

// PowerShell said it was done; the value itself is the proof. Security software that guards
// HKCU\Environment can refuse the write without PowerShell noticing.
Status check_user_path(const std::string& folder_text, bool wanted) {
  if (user_path_holds(folder_text) == wanted) return ok_status();
  return fail(std::string("powershell reported success, but the user PATH ") +
              (wanted ? "does not hold " : "still holds ") + folder_text +
              ": something refused the change to HKCU\\Environment (security software may guard "
              "it); change PATH by hand in the system's settings");
}

}  // namespace

Status add_to_user_path(const std::string& folder_text) {
  if (Status ran = run_script(powershell_add_script(), folder_text); !ran) return ran;
  return check_user_path(folder_text, true);
}

Status remove_from_user_path(const std::string& folder_text) {
  if (Status ran = run_script(powershell_remove_script(), folder_text); !ran) return ran;
  return check_user_path(folder_text, false);
}

}  // namespace pellix
