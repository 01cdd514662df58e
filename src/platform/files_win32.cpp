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

}  // namespace pellix
