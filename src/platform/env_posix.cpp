/*
 * Gives the POSIX answers to the environment and folder queries, reading variables with getenv and
 * the home folder from HOME or else the password database; each function stands alone and shares
 * no state with the others.
 */
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "platform/env.h"

namespace pellix {

namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A set variable whose bytes are not valid UTF-8 reads as absent, the same as an unset one,
  // while an empty value is present.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_is_set(const char* name) {
  return std::getenv(name) != nullptr;
}

Status set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    return fail("cannot set " + std::string(name) + "=" + value + ": " + std::strerror(errno));
  }
  return ok_status();
}

std::optional<fs::path> user_profile_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 where it sets no limit, so 16384 bytes are used instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> local_data_folder(const fs::path& home) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
    fs::path path(xdg);
    // A relative value is ignored, and so is an empty one since it is not absolute; both fall back
    // to `home`/.local/share.
    if (path.is_absolute()) return path;
  }
  return home / ".local" / "share";
}

std::optional<fs::path> current_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  // read_symlink fails where /proc is not mounted, and the result is then absent.
  if (error || path.empty()) return std::nullopt;
  return path;
}

unsigned long current_process_id() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace pellix
