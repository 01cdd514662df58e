/*
 * Builds the LinkContext from this process and derives from it the folders the link plan uses; the
 * folder helpers read only os, env and app_version.
 */
#include "cli_install/link_context.h"

#include "base/version.h"
#include "cli_install/user_path.h"
#include "platform/env.h"
#include "sidecar/location.h"

namespace pellix {

namespace fs = std::filesystem;

LinkContext take_link_context() {
  LinkContext context;
  context.os = kNativeOs;
  context.env = take_host_env();
  context.app_version = std::string(kAppVersion);
  context.path_list = env_text("PATH");
  context.program_dir = sidecar_dir();
  context.transient = is_transient_location();
  context.zdotdir = env_text("ZDOTDIR");
  context.user_path = {add_to_user_path, remove_from_user_path};
  return context;
}

fs::path link_dir(const LinkContext& context) {
  // Windows spells this folder Pellix while copies_root spells it pellix. Windows names ignore
  // case, so both name one folder, and the version folders sit below the shim folder.
  if (context.os == OsFlavor::Windows) return context.env.local_data / "Pellix" / "bin";
  return context.env.home / ".local" / "bin";
}

fs::path copies_root(const LinkContext& context) {
  return context.env.local_data / "pellix" / "bin";
}

fs::path version_bin_dir(const LinkContext& context) {
  return copies_root(context) / sanitize_version(context.app_version);
}

std::string tool_file(const LinkContext& context, std::string_view tool) {
  return tool_file_name(tool, context.os);
}

}  // namespace pellix
