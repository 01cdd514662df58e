#include "update/updater_config.h"

#include <optional>
#include <system_error>

#include "base/version.h"
#include "platform/env.h"
#include "platform/os.h"
#include "state/path_lookup.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "x86_64";
#endif

bool names_a_file(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  std::error_code error;
  return fs::is_regular_file(fs::path(*path), error);
}

std::string native_platform_key() {
  if constexpr (kNativeOs == OsFlavor::Windows) {
    return "windows-" + std::string(kArch);
  } else if constexpr (kNativeOs == OsFlavor::MacOS) {
    return "darwin-" + std::string(kArch);
  }
  if (names_a_file(env_text("APPIMAGE"))) return linux_platform_key("appimage");
  if (find_on_path("dpkg")) return linux_platform_key("deb");
  return linux_platform_key("rpm");
}

fs::path cache_folder() {
  if (std::optional<std::string> xdg = env_text("XDG_CACHE_HOME")) {
    fs::path path(*xdg);
    if (path.is_absolute()) return path;
  }
  return user_profile_folder().value_or(fs::path(".")) / ".cache";
}

}  // namespace

std::string linux_platform_key(std::string_view package_kind) {
  return "linux-" + std::string(kArch) + "-" + std::string(package_kind);
}

UpdaterConfig embedded_updater_config() {
  UpdaterConfig config;
  config.endpoint = std::string(kUpdateEndpoint);
  config.public_key_base64 = std::string(kUpdatePublicKey);
  config.current_version = std::string(kAppVersion);
  config.platform_key = native_platform_key();
  config.download_dir = cache_folder() / "pellix" / "updates";
  return config;
}

}  // namespace pellix
