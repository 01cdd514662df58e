// This version's private copies of the tools, and the folder helpers that create and remove
// only what they can account for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli_install/link_context.h"

namespace pellix {

// Keeps current copies of both tools in `version_bin_dir`: a copy whose size and modification
// time match the bundled file's stays; otherwise the file is copied beside it under a temporary
// name and renamed over it. The copies and the folders made for them are recorded before they
// exist. Answers `version_bin_dir`, or the first error ("cannot locate the bundled binaries",
// "could not record ..., so none was: ...", "cannot create {path}: ...", "cannot copy {source}
// to {dest}: {system's text}").
Result<std::filesystem::path> keep_tool_copies(const LinkContext& context);

// Before a run that changes the enrolment: makes sure this version's copies exist (they may have
// been removed while the program runs), as `keep_tool_copies` does.
// Takes `settings_lock` only when a copy is missing, and then does not wait for it: while other
// work holds it the answer is an error sentence.
Status ensure_tool_copies(const LinkContext& context);

// The folders missing on the way to `path` (itself included), outermost first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& path);

// Records the folders missing on the way to `path` in the settings of `home` as created, then
// creates them, so a kill or a full disk in between leaves no folder removal does not know of.
// Answers the folders that were missing, outermost first. Errors: "could not record the folders
// about to be created, so none was: ...", "cannot create {path}: {error}".
Result<std::vector<std::filesystem::path>> create_dirs_recorded(const std::filesystem::path& home,
                                                                const std::filesystem::path& path);

// Deletes the two tool files in `folder` (links themselves, never followed): each removed file's
// display text goes to `removed`, each failure as "cannot remove {path}: {error}" to `problems`.
void remove_tool_files(const std::filesystem::path& folder, OsFlavor os,
                       std::vector<std::string>& removed, std::vector<std::string>& problems);

// The real folders (no links) in `folder` whose names do not begin with ".", sorted; empty when
// it cannot be listed.
std::vector<std::filesystem::path> list_version_dirs(const std::filesystem::path& folder);

// Removes `path` only when it is a real folder (not a link) that holds nothing at all.
bool remove_dir_if_empty(const std::filesystem::path& path);

}  // namespace pellix
