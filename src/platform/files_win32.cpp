#include <windows.h>

#include "platform/files.h"

namespace pellix {

// Windows decides executability by extension, which the callers already chose.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool is_writable_dir(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool on_same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
  wchar_t volume_a[MAX_PATH], volume_b[MAX_PATH];
  if (!GetVolumePathNameW(a.c_str(), volume_a, MAX_PATH)) return false;
  if (!GetVolumePathNameW(b.c_str(), volume_b, MAX_PATH)) return false;
  return _wcsicmp(volume_a, volume_b) == 0;
}

std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return {static_cast<int>(error), std::system_category()};
}

std::error_code exchange_entries(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace pellix
