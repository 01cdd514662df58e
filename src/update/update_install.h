// Putting a verified package in the place of the installed program: an AppImage is replaced in
// place, anything else goes to the system's package installer.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "update/update_download.h"
#include "update/updater_config.h"

namespace pellix {

// Installs the package the way `config.platform_key` says this copy was installed: the AppImage
// `config.appimage` is replaced; a .deb goes to `apt-get install -y`, an .rpm to
// `dnf install -y`, both as root through pkexec. The package is checked against the embedded key
// again first.
Status install_update(const UpdaterConfig& config, const VerifiedPackage& package);

// Copies the package beside `appimage` under a temporary name, flushes it to the disk, checks
// the copy's signature, makes it executable and renames it over `appimage` (links followed to
// the real file). On any failure the temporary file is removed and `appimage` is untouched.
Status replace_appimage(const UpdaterConfig& config, const VerifiedPackage& package,
                        const std::filesystem::path& appimage);

// Checks the package once more, then has pkexec (`config.system_tools`, never PATH) run a fixed
// script as root that copies it into a fresh folder only root can write to, makes sure the copy
// has the SHA-256 of the bytes just checked, and runs `{installer} install -y {copy}`; waits for
// it to end. The installer is one of the system's own, by its fixed path.
Status hand_to_system_installer(const UpdaterConfig& config, const VerifiedPackage& package,
                                const std::filesystem::path& installer);

}  // namespace pellix
