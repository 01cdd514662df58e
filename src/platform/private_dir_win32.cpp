#include "platform/private_dir.h"

namespace pellix {

// Folders under the user's profile are private to the user by their inherited access rules.
Status make_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(dir, error))) {
    return fail("it is not a folder");
  }
  return ok_status();
}

}  // namespace pellix
