// Whether updates may be installed without asking, and the user's automatic-update switch.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/os.h"

namespace pellix {

struct UpdatePolicy {
  bool auto_update = true;
  std::optional<std::string> blocker;
  bool silent = false;
};

// The facts about the running program the decision uses.
struct InstallPlace {
  OsFlavor os = kNativeOs;
  std::optional<std::filesystem::path> app_bundle;
  bool transient = false;
  bool writable = false;   // macOS only
  bool same_disk = false;  // macOS only
};

// The ".app" folder an executable runs from: its folder is "MacOS", inside "Contents", inside
// a folder with the extension "app". Absent otherwise.
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable);

UpdatePolicy decide(const nlohmann::json& settings, const InstallPlace& place);

InstallPlace gather_install_place();

// Members in the order auto_update, blocker, silent.
nlohmann::ordered_json to_json(const UpdatePolicy& policy);

// The decision for the current settings file.
UpdatePolicy update_policy();

// Stores the switch under the settings lock, then answers the decision as after the change.
Result<UpdatePolicy> set_auto_update(bool enabled);

}  // namespace pellix
