/*
 * Gives the Windows answers to the same queries through the wide-character APIs: names and values
 * are converted from UTF-8 to UTF-16 on the way in and strictly back on the way out, and folders
 * come from the shell's known-folder lookup.
 */
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "base/utf8.h"
#include "platform/env.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// The first call asks for the UTF-16 length and the second fills a string of exactly that length;
// no error flag is passed to either.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Returns absent when the UTF-16 text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(const std::wstring& text) {
  if (text.empty()) return std::string();
  // Only this sizing call carries WC_ERR_INVALID_CHARS, so a lone surrogate fails here with 0 and
  // the second call can go without the flag.
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  // The buffer is freed even when the lookup fails, because the call may still have set it.
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) {
    CoTaskMemFree(raw);
    return std::nullopt;
  }
  fs::path path{std::wstring(raw)};
  CoTaskMemFree(raw);
  return path;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  std::wstring wide_name = widen(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  // A zero size is taken as absent only for ERROR_ENVVAR_NOT_FOUND; any other failure reads as an
  // empty value.
  if (size == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  // Without a buffer the size counts the terminating null; the second call returns the length
  // without it, and the resize trims to that.
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return narrow_strict(value);
}

bool env_is_set(const char* name) {
  std::wstring wide_name = widen(name);
  return GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0 ||
         GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

Status set_env(const char* name, const std::string& value) {
  if (!SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str())) {
    return fail("cannot set " + std::string(name) + "=" + value);
  }
  return ok_status();
}

std::optional<fs::path> user_profile_folder() {
  return known_folder(FOLDERID_Profile);
}

std::optional<fs::path> local_data_folder(const fs::path&) {
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<fs::path> current_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A length equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call repeats, for example 260, then 520, then 1040 characters.
    if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

unsigned long current_process_id() {
  return GetCurrentProcessId();
}

}  // namespace pellix
