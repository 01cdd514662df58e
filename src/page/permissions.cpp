/*
 * Decides which shell and updater operations a page call may name and checks each shell argument
 * against its operation's limits. Names map to enum values only by exact comparison with each
 * operation's name. check_shell_argument then applies the rule for that operation: a scheme list
 * for URLs, a path that must resolve inside the config folder of home, or merely an absolute path
 * for reveal. reveal_fallback_folder separately resolves the folder to open when a file cannot be
 * shown selected.
 */
#include "page/permissions.h"

#include "base/ascii.h"
#include "platform/path_text.h"
#include "state/host_env.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

Status check_url(const std::string& url) {
  const std::size_t colon = url.find(':');
  const std::string scheme = colon == std::string::npos ? "" : ascii_lower(url.substr(0, colon));
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    return ok_status();
  }
  return fail("Pellix only opens http, https, mailto and tel addresses, not \"" + url + "\"");
}

// Whether `path` lies inside `folder`, both already resolved.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

Status check_path(const std::string& argument, const fs::path& home) {
  const fs::path allowed = config_dir_of_home(home);
  const std::string refusal =
      "Pellix only opens files inside " + display_path(allowed) + ", not \"" + argument + "\"";
  const fs::path path = path_from_utf8(argument);
  // Empty or relative arguments are refused before the file system is touched.
  if (argument.empty() || !path.is_absolute()) return fail(refusal);
  // Links and ".." are resolved first, so neither can lead out of the folder.
  std::error_code error;
  // weakly_canonical resolves the part that exists and keeps the rest as written, so a file not
  // yet created can still pass.
  const fs::path resolved = fs::weakly_canonical(path, error);
  const fs::path resolved_folder = fs::weakly_canonical(allowed, error);
  if (error || !is_inside(resolved, resolved_folder)) return fail(refusal);
  return ok_status();
}

}  // namespace

std::string_view shell_operation_name(ShellOperation operation) {
  switch (operation) {
    case ShellOperation::OpenUrl:
      return "open_url";
    case ShellOperation::OpenPath:
      return "open_path";
    case ShellOperation::Reveal:
      return "reveal";
    case ShellOperation::Restart:
      return "restart";
  }
  // Reached only for a value outside the four enumerators; no page name matches it.
  return "";
}

// Each enumerator's name is compared in turn, so only an exact name is granted: "Open_URL" or
// "exit" is refused.
Result<ShellOperation> granted_shell_operation(std::string_view name) {
  for (ShellOperation operation : {ShellOperation::OpenUrl, ShellOperation::OpenPath,
                                   ShellOperation::Reveal, ShellOperation::Restart}) {
    if (name == shell_operation_name(operation)) return operation;
  }
  return fail("the page is not allowed to call " + std::string(name));
}

Result<UpdaterOperation> granted_updater_operation(std::string_view name) {
  constexpr std::string_view kPrefix = "updater:";
  // The prefix is required and stripped before the comparison, so "check" alone, or "updater:"
  // with nothing after it, is refused.
  if (name.starts_with(kPrefix)) {
    for (UpdaterOperation operation :
         {UpdaterOperation::Check, UpdaterOperation::Download, UpdaterOperation::Install,
          UpdaterOperation::DownloadAndInstall, UpdaterOperation::Release}) {
      if (name.substr(kPrefix.size()) == updater_operation_name(operation)) return operation;
    }
  }
  return fail("the page is not allowed to call " + std::string(name));
}

Status check_shell_argument(ShellOperation operation, const std::string& argument,
                            const fs::path& home) {
  switch (operation) {
    case ShellOperation::OpenUrl:
      return check_url(argument);
    case ShellOperation::OpenPath:
      return check_path(argument, home);
    case ShellOperation::Reveal:
      // Reveal accepts any absolute path; unlike OpenPath, it is not held to a folder.
      if (argument.empty() || !path_from_utf8(argument).is_absolute()) {
        return fail("Pellix only reveals absolute paths, not \"" + argument + "\"");
      }
      return ok_status();
    case ShellOperation::Restart:
      return ok_status();
  }
  // Reached only for a value outside the enumerators.
  return fail("the page is not allowed to call this");
}

Result<fs::path> reveal_fallback_folder(const std::string& path) {
  const fs::path parent = path_from_utf8(path).parent_path();
  std::error_code error;
  // Unlike weakly_canonical, canonical requires the parent to exist; a missing parent fails with
  // the system's message. The folder test then runs on the resolved path, so a link to a folder
  // passes.
  const fs::path resolved = fs::canonical(parent, error);
  if (error) return fail("cannot reveal " + path + ": " + error.message());
  if (!fs::is_directory(resolved, error)) {
    return fail("cannot reveal " + path + ": " + display_path(parent) + " is not a folder");
  }
  return resolved;
}

}  // namespace pellix
