#include "platform/files.h"

namespace pellix {

// Windows decides executability by extension, which the callers already chose.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace pellix
