#include "cli_install/user_path.h"

namespace pellix {

// Outside Windows the link plan edits the shell's start-up file instead (shell_profile.h).
Status add_to_user_path(const std::string&) {
  return fail("the user PATH in the registry exists only on Windows");
}

Status remove_from_user_path(const std::string&) {
  return fail("the user PATH in the registry exists only on Windows");
}

}  // namespace pellix
