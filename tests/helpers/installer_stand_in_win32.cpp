// Stands in for the Windows installer in the update tests: notes how it was started, then exits.
// Into PELLIX_TEST_INSTALLER_RECORDS/run-{process id}.txt (written whole, then renamed, so a
// record that exists is complete), one "name=value" line each, in UTF-8:
//   command_line  the command line exactly as it was given
//   program       this file's full path
//   cwd           the working folder
//   user          the SID of the account it runs as
//   folder_owner  the SID owning the folder it runs from
//   folder_rules  the SIDs the folder's access rules name, in order, separated by ","
//   folder_protected  1 when the folder inherits no rules from its parent
//   in_job        1 when it runs inside a job
// Test-only: never installed.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = utf8(text);
  ::LocalFree(text);
  return out;
}

std::wstring module_path() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

std::wstring current_folder() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
  path.resize(length);
  return path;
}

std::string this_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  char buffer[256];
  DWORD size = 0;
  const bool read = ::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
  ::CloseHandle(token);
  return read ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "?";
}

std::string folder_rules(const std::wstring& folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "folder_owner=?\nfolder_rules=?\nfolder_protected=?\n";
  }
  std::string rules;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    if (!rules.empty()) rules += ",";
    rules += sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::string out = "folder_owner=" + sid_text(owner) + "\nfolder_rules=" + rules +
                    "\nfolder_protected=" + ((control & SE_DACL_PROTECTED) != 0 ? "1" : "0") + "\n";
  ::LocalFree(descriptor);
  return out;
}

}  // namespace

int main() {
  wchar_t records[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"PELLIX_TEST_INSTALLER_RECORDS", records, 32768);
  if (length == 0 || length >= 32768) return 64;

  const std::wstring program = module_path();
  const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
  BOOL in_job = FALSE;
  ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
  const std::string text = "command_line=" + utf8(::GetCommandLineW()) +
                           "\nprogram=" + utf8(program) + "\ncwd=" + utf8(current_folder()) +
                           "\nuser=" + this_user() + "\n" + folder_rules(folder) +
                           "in_job=" + (in_job ? "1" : "0") + "\n";

  const std::wstring name =
      std::wstring(records) + L"\\run-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  const std::wstring part = name + L".part";
  HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 65;
  DWORD written = 0;
  const bool wrote =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  ::CloseHandle(file);
  if (!wrote || !::MoveFileExW(part.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) return 66;
  return 0;
}
