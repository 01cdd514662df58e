// What one run of the link plan works from: a fresh snapshot of the user's environment, the
// program folder and PATH, and the system flavour whose rules apply.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/os.h"
#include "state/host_env.h"

namespace pellix {

// The Windows user PATH steps (the PowerShell scripts); the other flavours edit a shell start-up
// file instead and never call these.
struct UserPathSteps {
  std::function<Status(const std::string& folder_text)> add;
  std::function<Status(const std::string& folder_text)> remove;
};

struct LinkContext {
  OsFlavor os = kNativeOs;
  HostEnv env;
  std::string app_version;
  std::optional<std::string> path_list;  // PATH; absent when unset or not Unicode
  std::optional<std::filesystem::path> program_dir;
  bool transient = false;
  std::optional<std::string> zdotdir;  // ZDOTDIR, for zsh's start-up file
  UserPathSteps user_path;
};

// A fresh context for this process: the native flavour, this build's version, our PATH,
// `sidecar_dir` and `is_transient_location`.
LinkContext take_link_context();

// `link_dir`: the shims (Windows) or links live here, and this folder goes on the PATH.
std::filesystem::path link_dir(const LinkContext& context);
// `local_data`/pellix/bin: one folder of tool copies per version.
std::filesystem::path copies_root(const LinkContext& context);
// `copies_root`/{sanitised version}: this version's copies.
std::filesystem::path version_bin_dir(const LinkContext& context);

// A tool file's name under the context's flavour: "pellix.exe" on Windows, "pellix" elsewhere.
std::string tool_file(const LinkContext& context, std::string_view tool);

}  // namespace pellix
