// A folder for the files that live only while Pellix runs: the tray icon the window hands to the
// desktop (and, on Windows, the lock that keeps two Pellix processes from writing the settings at
// once).
#pragma once

#include <filesystem>

#include "base/result.h"

namespace pellix {

// `$XDG_RUNTIME_DIR/pellix-{uid}` when that variable names an absolute folder, else
// `pellix/run` in the cache folder of `home` (`$XDG_CACHE_HOME` when absolute, else
// `home/.cache`), never a shared folder such as /tmp. Windows: `Pellix\run` in the local
// application data folder.
// Created when missing and private to the user; a folder another account made first, or a link
// in its place, is refused with a sentence.
Result<std::filesystem::path> private_runtime_dir(const std::filesystem::path& home);

}  // namespace pellix
