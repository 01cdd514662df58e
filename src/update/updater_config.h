// The updater's settings: where the manifest lives, the key every package must verify against,
// and the facts about this copy of the program that pick its package.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// Set by the build (PELLIX_UPDATE_HOST and PELLIX_UPDATE_PUBKEY).
extern const std::string_view kUpdateEndpoint;
extern const std::string_view kUpdatePublicKey;
// Set by the build (PELLIX_TEST_BUILD): whether the environment may point the updater at a
// stand-in host and stand-in system tools. Never in a product build.
extern const bool kTestBuild;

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

// The environment of a test or demo build, read only when `test_build` is true.
// PELLIX_TEST_UPDATE_HOST: host[:port] serving /updater/latest.json instead of the built-in host.
// PELLIX_TEST_UPDATE_CA: PEM certificates to trust instead of the system's store.
// PELLIX_TEST_SYSTEM_TOOLS: a folder whose pkexec, apt-get and dnf stand in for the system's.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
void apply_test_settings(UpdaterConfig& config, bool test_build, const EnvLookup& env);

// The built-in settings for this machine (with the test settings of a test build): an AppImage when
// the program runs from one (APPIMAGE and APPDIR describe this very process, see
// sidecar/appimage.h), else a .deb when dpkg is on PATH, else an .rpm; packages go to
// $XDG_CACHE_HOME (else ~/.cache)/pellix/updates; on Windows to pellix\updates in the local
// application data folder, which does not roam with the profile.
UpdaterConfig embedded_updater_config();

}  // namespace pellix
