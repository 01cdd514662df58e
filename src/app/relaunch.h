// Starting the program again after an update. An update replaces the file the user started (a
// package manager renames the new file over it; an AppImage is replaced in place), so the new
// version is started from that file, never from the image this process was loaded from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix {

// On Windows, the first argument of a program started by start_after_exit: the handle, inherited,
// of the process it waits for.
inline constexpr std::string_view kAfterExitFlag = "--after-exit=";

// What the process knows about how it was started, taken as it starts.
struct LaunchFacts {
  std::string argv0;
  std::optional<std::string> path_list;             // PATH
  std::filesystem::path cwd;                        // the working folder
  std::optional<std::filesystem::path> appimage;    // the AppImage this process runs from
  std::optional<std::filesystem::path> executable;  // the running executable
};

// The file to start again: the AppImage the process runs from; else argv[0] made absolute
// against the working folder when it names a path, or the first match on PATH when it is a bare
// name; else the running executable as it was at start. Absent when none is known.
std::optional<std::filesystem::path> launched_program(const LaunchFacts& facts);

// The facts of this process; call it before anything changes the working folder.
LaunchFacts this_launch(const char* argv0);

// Whether `program` can be started now: it is there, a regular file (links followed), and this
// user may execute it. The error is a sentence naming the file.
Status check_startable(const std::filesystem::path& program);

// Starts `program` with `args` (after the program's own name) once this process has ended, so the
// new one finds the settings, the single-instance name and every file free, and the children of
// this one are never left to it. A helper process waits for this one to end (at most a minute)
// and then becomes the program; on Windows the new process is started at once with
// kAfterExitFlag and waits itself. The error is a sentence naming the file.
Status start_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace pellix
