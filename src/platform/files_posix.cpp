#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace pellix {

bool is_executable_file(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

bool is_writable_dir(const std::filesystem::path& path) {
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool on_same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

}  // namespace pellix
