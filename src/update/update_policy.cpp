/*
 * Decides whether an update may be installed without asking. gather_install_place collects facts
 * about where the running program sits, decide turns them and the settings' switch into a policy,
 * and to_json renders that policy. decide keeps only the first blocker that applies, checked in
 * this order: not macOS, no app bundle, a transient place, an unwritable folder, a different
 * volume from the temporary folder. silent holds only when the switch is on and no blocker was
 * found. set_auto_update stores the switch under the settings lock and then recomputes the whole
 * policy from the file.
 */
#include "update/update_policy.h"

#include <mutex>

#include "platform/env.h"
#include "platform/files.h"
#include "sidecar/location.h"
#include "state/host_env.h"
#include "state/settings.h"

namespace pellix {

namespace fs = std::filesystem;

std::optional<fs::path> app_bundle_of(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  // Example: "/Applications/Pellix.app/Contents/MacOS/pellix" passes both checks and yields
  // "/Applications/Pellix.app"; an executable in "/usr/bin" fails the "MacOS" check.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  if (bundle.extension() != ".app" || bundle.stem().empty()) return std::nullopt;
  return bundle;
}

UpdatePolicy decide(const nlohmann::json& settings, const InstallPlace& place) {
  UpdatePolicy policy;
  policy.auto_update = auto_update_enabled(settings);
  // The else-if chain stops at the first failed condition, so a Linux user sees only the
  // macOS-only message, never one about writability.
  if (place.os != OsFlavor::MacOS) {
    policy.blocker = "Automatic installs are macOS-only for now. Pellix asks before each update.";
  } else if (!place.app_bundle) {
    policy.blocker = "Pellix is not running from an app bundle, so it asks before each update.";
  } else if (place.transient) {
    policy.blocker =
        "Pellix is running from a disk image or its download folder. Move it to Applications to "
        "install updates automatically.";
  } else if (!place.writable) {
    policy.blocker =
        "Your account cannot write to the folder Pellix is in, so an update needs an "
        "administrator password. Pellix asks before each update.";
  } else if (!place.same_disk) {
    policy.blocker =
        "Pellix is on a different disk from the system's temporary folder, so it asks before "
        "each update.";
  }
  // The switch being on is not enough; any blocker forces asking even when auto_update is true.
  policy.silent = policy.auto_update && !policy.blocker;
  return policy;
}

InstallPlace gather_install_place() {
  InstallPlace place;
  place.os = kNativeOs;
  // When the executable path is unknown, app_bundle stays empty and decide reports that Pellix is
  // not running from an app bundle.
  if (std::optional<fs::path> exe = current_executable()) place.app_bundle = app_bundle_of(*exe);
  place.transient = is_transient_location();
  // writable and same_disk stay false outside a macOS bundle; decide never reaches them there.
  if (place.os == OsFlavor::MacOS && place.app_bundle) {
    const fs::path folder = place.app_bundle->parent_path();
    std::error_code error;
    // Both facts are judged on the folder that holds the bundle, not on the bundle itself.
    place.writable = is_writable_dir(folder);
    place.same_disk = on_same_volume(folder, fs::temp_directory_path(error));
  }
  return place;
}

nlohmann::ordered_json to_json(const UpdatePolicy& policy) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["auto_update"] = policy.auto_update;
  // An absent blocker is written as JSON null, so the member is always present.
  out["blocker"] = policy.blocker ? nlohmann::ordered_json(*policy.blocker) : nullptr;
  out["silent"] = policy.silent;
  return out;
}

UpdatePolicy update_policy() {
  return decide(load_settings(take_host_env().home), gather_install_place());
}

Result<UpdatePolicy> set_auto_update(bool enabled) {
  const fs::path home = take_host_env().home;
  {
    Result<SettingsLock> lock = SettingsLock::acquire(home);
    if (!lock) return fail(lock.error());
    nlohmann::json settings = load_settings(home);
    settings[kAutoUpdateKey] = enabled;
    if (Status saved = save_settings(home, settings); !saved) return fail(saved.error());
  }
  return update_policy();
}

}  // namespace pellix
