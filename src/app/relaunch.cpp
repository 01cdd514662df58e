/*
 * Works out which file to start again and whether it can start. this_launch captures the facts,
 * launched_program picks the file from them, and check_startable tests it just before a restart.
 */
#include "app/relaunch.h"

#include <system_error>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/path_text.h"
#include "sidecar/appimage.h"
#include "state/path_lookup.h"

namespace pellix {

namespace fs = std::filesystem;

std::optional<fs::path> launched_program(const LaunchFacts& facts) {
  if (facts.appimage) return *facts.appimage;
  std::optional<fs::path> named;
  // For example, argv0 "./bin/../pellix" with cwd /opt becomes /opt/pellix after normalising
  // below.
  if (facts.argv0.find('/') != std::string::npos) {
    named = path_from_utf8(facts.argv0);
  } else if (!facts.argv0.empty() && facts.path_list) {
    // A relative PATH entry counts from the working folder, as it did for the shell.
    if (std::optional<std::string> found =
            find_in_path_list(*facts.path_list, facts.argv0, kNativeOs)) {
      named = path_from_utf8(*found);
    }
  }
  if (named) return (named->is_absolute() ? *named : facts.cwd / *named).lexically_normal();
  // Reached when PATH has no match too; it may be absent.
  return facts.executable;
}

LaunchFacts this_launch(const char* argv0) {
  LaunchFacts facts;
  facts.argv0 = argv0 != nullptr ? argv0 : "";
  facts.path_list = env_text("PATH");
  std::error_code error;
  // On failure the error is ignored and cwd stays empty.
  facts.cwd = fs::current_path(error);
  facts.appimage = running_appimage();
  facts.executable = current_executable();
  return facts;
}

Status check_startable(const fs::path& program) {
  const std::string cannot = "cannot start " + display_path(program) + ": ";
  std::error_code error;
  const fs::file_status status = fs::status(program, error);
  // A missing file also sets the error, so it is checked first to give the plainer sentence.
  if (status.type() == fs::file_type::not_found) return fail(cannot + "the file is not there");
  if (error) return fail(cannot + error.message());
  if (status.type() != fs::file_type::regular) return fail(cannot + "it is not a file");
  if (!is_executable_file(program)) return fail(cannot + "it is not executable");
  return ok_status();
}

}  // namespace pellix
