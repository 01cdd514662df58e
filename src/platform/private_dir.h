// A folder only the user can enter, for files other accounts must neither read nor plant.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pellix {

// Creates the folder (and its parents) when missing and makes it private to the user. Refuses a
// folder that is a symbolic link or belongs to someone else. The error is the system's text, or
// "it is not a folder" / "it belongs to another user".
Status make_private_dir(const std::filesystem::path& dir);

// Creates a folder private to the user that did not exist before this call, in a parent that
// exists. Fails with "it exists already" when anything, a link included, has the name, so a folder
// someone made or planted beforehand is never taken for the new one.
Status make_new_private_dir(const std::filesystem::path& dir);

}  // namespace pellix
