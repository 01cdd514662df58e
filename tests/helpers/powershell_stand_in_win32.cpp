// powershell.exe for the tests of the Windows user PATH step, since Wine has no PowerShell. It
// accepts exactly the four arguments that step passes (one of the two fixed scripts last) and
// PELLIX_BIN, then does what that script does to the real registry value HKCU\Environment\Path:
// read unexpanded, split at ";", compare ignoring case, write back as REG_EXPAND_SZ (or delete
// it when the remove script leaves nothing), and set and remove PELLIX_PATH_CHANGED when it
// changed anything. PELLIX_SIM_POWERSHELL=fail makes it fail as PowerShell would (message on
// standard error, exit code 1); =hang makes it never end; =deny-set makes the registry refuse the
// write, which PowerShell reports on standard error and, as PowerShell does, ends with exit code
// 0 unless the script sets $ErrorActionPreference='Stop'; =ignore changes nothing and says
// nothing, as when something else undoes the write; =fail-localized fails with a message outside
// ASCII in the console's code page, as a PowerShell in another language does.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli_install/user_path.h"
#include "platform/env.h"
#include "platform/wide_text_win32.h"

// The C runtime would otherwise expand * and ? in the arguments as file names.
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

int refuse(const char* why) {
  std::fprintf(stderr, "powershell stand-in: %s\n", why);
  return 64;
}

bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Empty pieces are pieces too.
std::vector<std::wstring> split(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L';', start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::wstring::npos) return pieces;
    start = end + 1;
  }
}

std::wstring join(const std::vector<std::wstring>& pieces) {
  std::wstring text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += L';';
    text += pieces[i];
  }
  return text;
}

// Path unexpanded; absent when there is no such value.
std::optional<std::wstring> read_path(HKEY key) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (::RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  ::RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool write_path(HKEY key, const std::wstring& text) {
  return ::RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// What [Environment]::SetEnvironmentVariable(..., 'User') does to the registry, set then removed.
void announce(HKEY key) {
  const wchar_t one[] = L"1";
  ::RegSetValueExW(key, L"PELLIX_PATH_CHANGED", 0, REG_SZ, reinterpret_cast<const BYTE*>(one),
                   sizeof(one));
  ::RegDeleteValueW(key, L"PELLIX_PATH_CHANGED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return refuse("expected exactly four arguments");
  if (std::string_view(argv[1]) != "-NoProfile" || std::string_view(argv[2]) != "-NonInteractive" ||
      std::string_view(argv[3]) != "-Command") {
    return refuse("expected -NoProfile -NonInteractive -Command");
  }
  const std::string_view script = argv[4];
  const bool adding = script == pellix::powershell_add_script();
  if (!adding && script != pellix::powershell_remove_script()) {
    return refuse("the script is neither the add script nor the remove script");
  }
  const std::optional<std::string> folder_text = pellix::env_text("PELLIX_BIN");
  if (!folder_text) return refuse("PELLIX_BIN is not set");
  const std::optional<std::string> knob = pellix::env_text("PELLIX_SIM_POWERSHELL");
  if (knob == "hang") ::Sleep(INFINITE);
  if (knob == "fail") {
    std::fprintf(stderr, "  Requested registry access is not allowed.  \r\n");
    return 1;
  }
  if (knob == "fail-localized") {
    // As a German system's PowerShell says it, in the console's code page.
    const std::wstring text =
        L"Der Zugriff auf den Registrierungsschl\u00fcssel wurde verweigert.\r\n";
    char bytes[256];
    const int size = ::WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), static_cast<int>(text.size()),
                                           bytes, sizeof(bytes), nullptr, nullptr);
    std::fwrite(bytes, 1, static_cast<std::size_t>(size), stderr);
    return 1;
  }
  if (knob == "deny-set") {
    std::fprintf(stderr,
                 "Exception calling \"SetValue\" with \"3\" argument(s): \"Requested registry "
                 "access is not allowed.\"\r\n");
    return script.find("$ErrorActionPreference='Stop'") == std::string_view::npos ? 0 : 1;
  }
  if (knob == "ignore") return 0;

  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot open HKCU\\Environment\n");
    return 1;
  }
  const std::wstring folder = pellix::widen(*folder_text);
  const std::optional<std::wstring> path = read_path(key);
  int code = 0;
  if (adding) {
    const std::wstring old = path.value_or(L"");
    bool present = false;
    for (const std::wstring& piece : split(old))
      present = present || same_ignoring_case(piece, folder);
    if (!present) {
      if (!write_path(key, old.empty() ? folder : old + L";" + folder)) code = 1;
      announce(key);
    }
  } else if (path) {
    const std::vector<std::wstring> all = split(*path);
    std::vector<std::wstring> kept;
    for (const std::wstring& piece : all) {
      if (!same_ignoring_case(piece, folder)) kept.push_back(piece);
    }
    if (kept.size() != all.size()) {
      const std::wstring text = join(kept);
      if (text.empty()) {
        if (::RegDeleteValueW(key, L"Path") != ERROR_SUCCESS) code = 1;
      } else if (!write_path(key, text)) {
        code = 1;
      }
      announce(key);
    }
  }
  ::RegCloseKey(key);
  return code;
}
