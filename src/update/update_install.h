// Putting a verified package in the place of the installed program: an AppImage is replaced in
// place, anything else goes to the system's package installer.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "update/update_download.h"
#include "update/updater_config.h"

namespace pellix {

// What the program must do once an install went through.
enum class AfterInstall {
  // The new version is in place and runs from the next start (the page may restart now).
  KeepRunning,
  // An installer now runs that waits for this program to end, replaces its files and starts the
  // new version (Windows): the program must end, as it does when the user quits it.
  ExitForInstaller,
};

// Installs the package the way `config.platform_key` says this copy was installed: the AppImage
// `config.appimage` is replaced; a .deb goes to `apt-get install -y`, an .rpm to
// `dnf install -y`, both as root through pkexec; the Windows installer is started
// (start_windows_installer). The package is checked against the embedded key again first.
Result<AfterInstall> install_update(const UpdaterConfig& config, const VerifiedPackage& package);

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

// The name of the folders below `config.download_dir` that hold the copies installers run from:
// "install-" and random hex digits.
inline constexpr std::string_view kInstallerCopyPrefix = "install-";

// Windows: removes the copies earlier installs left below `config.download_dir` (one an installer
// still runs from stays), copies the package into a new folder there that only the user can enter,
// checks the copy against the embedded key and starts it as `"{copy}" /S /UPDATE`, outside any
// job, without waiting for it. No process can change or rename the copy from before its check until
// the installer runs from it. The installer waits for this program to end, replaces its files and
// starts the new version. On any failure the folder is removed and nothing is started. Other
// systems refuse.
Status start_windows_installer(const UpdaterConfig& config, const VerifiedPackage& package);

}  // namespace pellix
