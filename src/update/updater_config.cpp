/*
 * Builds the updater's configuration from compiled-in constants: the endpoint, key and version,
 * and on Linux the running AppImage. From these it derives the platform key and the download
 * folder. In test builds only, environment variables then override the endpoint, the CA file and
 * the system tools' paths.
 */
#include "update/updater_config.h"

#include <optional>

#include "base/version.h"
#include "platform/env.h"
#include "platform/os.h"
#include "platform/path_text.h"
#include "sidecar/appimage.h"
#include "state/path_lookup.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// Keys take the forms "windows-{arch}", "darwin-{arch}" and "linux-{arch}-{kind}"; on Linux an
// AppImage wins, then "deb" when dpkg is on PATH, and "rpm" otherwise.
std::string native_platform_key(bool in_appimage) {
  if constexpr (kNativeOs == OsFlavor::Windows) {
    return "windows-" + std::string(arch_name());
  } else if constexpr (kNativeOs == OsFlavor::MacOS) {
    return "darwin-" + std::string(arch_name());
  }
  if (in_appimage) return linux_platform_key("appimage");
  if (find_on_path("dpkg")) return linux_platform_key("deb");
  return linux_platform_key("rpm");
}

fs::path cache_folder() {
  // Windows: the local application data, which stays on this machine; the profile folder
  // roams with the user.
  if constexpr (kNativeOs == OsFlavor::Windows) {
    // Without a profile folder the path falls back to "." and so becomes relative to the working
    // directory.
    const fs::path profile = user_profile_folder().value_or(fs::path("."));
    return local_data_folder(profile).value_or(profile / "AppData" / "Local");
  }
  // A relative XDG_CACHE_HOME is ignored and the cache goes to ".cache" in the profile folder.
  if (std::optional<std::string> xdg = env_text("XDG_CACHE_HOME")) {
    const fs::path path = path_from_utf8(*xdg);
    if (path.is_absolute()) return path;
  }
  return user_profile_folder().value_or(fs::path(".")) / ".cache";
}

}  // namespace

std::string linux_platform_key(std::string_view package_kind) {
  return "linux-" + std::string(arch_name()) + "-" + std::string(package_kind);
}

void apply_test_settings(UpdaterConfig& config, bool test_build, const EnvLookup& env) {
  if (!test_build) return;
  if (std::optional<std::string> host = env("PELLIX_TEST_UPDATE_HOST"); host && !host->empty()) {
    config.endpoint = "https://" + *host + "/updater/latest.json";
  }
  if (std::optional<std::string> ca = env("PELLIX_TEST_UPDATE_CA"); ca && !ca->empty()) {
    config.ca_file = *ca;
  }
  if (std::optional<std::string> tools = env("PELLIX_TEST_SYSTEM_TOOLS");
      tools && !tools->empty()) {
    const fs::path folder = path_from_utf8(*tools);
    // All three tools come from the one folder, replacing the whole of system_tools.
    config.system_tools = {folder / "pkexec", folder / "apt-get", folder / "dnf"};
  }
}

UpdaterConfig embedded_updater_config() {
  UpdaterConfig config;
  config.endpoint = std::string(kUpdateEndpoint);
  config.public_key_base64 = std::string(kUpdatePublicKey);
  config.current_version = std::string(kAppVersion);
  if constexpr (kNativeOs == OsFlavor::Linux) {
    // An empty path means no AppImage, and the platform key below depends on that emptiness.
    config.appimage = running_appimage().value_or(fs::path());
  }
  config.platform_key = native_platform_key(!config.appimage.empty());
  config.download_dir = cache_folder() / "pellix" / "updates";
  // Applied last, so test values override the embedded ones.
  apply_test_settings(config, kTestBuild, env_text);
  return config;
}

}  // namespace pellix
