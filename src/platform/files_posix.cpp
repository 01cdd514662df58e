#include <unistd.h>

#include "platform/files.h"

namespace pellix {

bool is_executable_file(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace pellix
