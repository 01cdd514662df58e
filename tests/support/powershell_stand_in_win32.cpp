#include "support/powershell_stand_in_win32.h"

#include "platform/wide_text_win32.h"

namespace pellix::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kStandIn = fs::path(PELLIX_BIN_DIR) / "stand_in";

fs::path systems_own() {
  fs::path path = system_powershell();
  path += L".system";
  return path;
}

}  // namespace

fs::path system_powershell() {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  return fs::path(std::wstring(system, length)) / L"WindowsPowerShell" / L"v1.0" /
         L"powershell.exe";
}

std::optional<PathValue> read_value(const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Environment", name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  ::RegGetValueW(HKEY_CURRENT_USER, L"Environment", name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                 text.data(), &bytes);
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return PathValue{narrow(text), type};
}

void write_value(const std::optional<std::string>& text, DWORD type) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (text) {
    const std::wstring wide = widen(*text);
    ::RegSetValueExW(key, L"Path", 0, type, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  } else {
    ::RegDeleteValueW(key, L"Path");
  }
  ::RegCloseKey(key);
}

PowerShellStandIn::PowerShellStandIn()
    : saved_(read_value(L"Path")), knob_("PELLIX_SIM_POWERSHELL", std::nullopt) {
  std::error_code error;
  fs::create_directories(system_powershell().parent_path(), error);
  fs::rename(system_powershell(), systems_own(), error);
  fs::copy_file(kStandIn / "powershell.exe", system_powershell(),
                fs::copy_options::overwrite_existing);
}

PowerShellStandIn::~PowerShellStandIn() {
  if (saved_) {
    write_value(saved_->text, saved_->type);
  } else {
    write_value(std::nullopt);
  }
  std::error_code error;
  fs::remove(system_powershell(), error);
  fs::rename(systems_own(), system_powershell(), error);
}

}  // namespace pellix::testing
