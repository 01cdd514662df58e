// A folder for the files that live only while Pellix runs: the tray icon the window hands to the
// desktop, the lock that keeps two Pellix processes from writing the settings at once.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pellix {

// `$XDG_RUNTIME_DIR/pellix-{uid}` when that variable names an absolute folder, else the same
// name in the temporary folder. Created when missing and private to the user; a folder another
// account made first, or a link in its place, is refused with a sentence.
Result<std::filesystem::path> private_runtime_dir();

}  // namespace pellix
