// The updater's settings: where the manifest lives, the key every package must verify against,
// and the facts about this copy of the program that pick its package.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pellix {

// Set by the build (PELLIX_UPDATE_HOST and PELLIX_UPDATE_PUBKEY).
inline constexpr std::string_view kUpdateEndpoint = PELLIX_UPDATE_ENDPOINT;
inline constexpr std::string_view kUpdatePublicKey = PELLIX_UPDATE_PUBKEY;

// The system's own programs a .deb or .rpm install runs as root, by fixed paths: never looked up
// on PATH, where whatever the user (or anything running as the user) put first would get root.
struct SystemInstallTools {
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path apt_get = "/usr/bin/apt-get";
  std::filesystem::path dnf = "/usr/bin/dnf";
};

struct UpdaterConfig {
  std::string endpoint;           // the manifest's https address
  std::string public_key_base64;  // the base64 of the minisign public key file
  std::string current_version;
  // The manifest's name for the package this copy installs from, e.g. "linux-x86_64-deb".
  std::string platform_key;
  // Where packages are downloaded to; created private to the user when first needed.
  std::filesystem::path download_dir;
  // The AppImage this copy runs from (sidecar/appimage.h), which an update replaces; empty
  // unless `platform_key` is the AppImage's.
  std::filesystem::path appimage;
  SystemInstallTools system_tools;
  // Certificates trusted instead of the system's (tests only); empty: the system store.
  std::string ca_file;
};

// The platform keys of the Linux packages for this machine's architecture.
std::string linux_platform_key(std::string_view package_kind);  // "appimage", "deb", "rpm"

// The built-in settings for this machine: an AppImage when the program runs from one (APPIMAGE
// and APPDIR describe this very process, see sidecar/appimage.h), else a .deb when dpkg is on
// PATH, else an .rpm; packages go to $XDG_CACHE_HOME (else ~/.cache)/pellix/updates.
UpdaterConfig embedded_updater_config();

}  // namespace pellix
