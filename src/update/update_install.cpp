#include "update/update_install.h"

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "sidecar/bounded_child.h"
#include "update/updater_files.h"

namespace pellix {

namespace fs = std::filesystem;

namespace {

// The password prompt waits for the user; the installer may then take a while.
constexpr std::chrono::seconds kInstallerLimit{30 * 60};

constexpr std::string_view kShell = "/bin/sh";

// What runs as root: a fixed script, given the installer, the package and the SHA-256 of the
// bytes the program verified as its arguments. It copies the package into a fresh folder only
// root can write to, installs the copy only when the copy has that hash, and removes the folder
// in any case, so nothing the user can change after the check reaches the installer. Its own
// refusals exit with 125 (kRefusedBeforeInstalling) and say why on their last line of stderr;
// else it exits with the installer's code.
constexpr int kRefusedBeforeInstalling = 125;
constexpr std::string_view kPrivilegedInstall = R"(set -u
umask 077
installer=$1 package=$2 expected=$3
refuse() { echo "$1" >&2; exit 125; }
case $package in
  *.deb) name=update.deb ;;
  *.rpm) name=update.rpm ;;
  *) refuse "the package is neither a .deb nor an .rpm file" ;;
esac
if [ ! -f "$package" ] || [ -L "$package" ]; then refuse "the package is not a plain file"; fi
dir=$(/usr/bin/mktemp -d /var/tmp/pellix-update.XXXXXXXXXX) ||
  refuse "cannot make a folder for the package in /var/tmp"
trap '/usr/bin/rm -rf -- "$dir"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
copy=$dir/$name
/usr/bin/cp -- "$package" "$copy" || refuse "cannot copy the package to $dir"
sum=$(/usr/bin/sha256sum -- "$copy") || refuse "cannot read the copy of the package"
if [ "${sum%% *}" != "$expected" ]; then
  refuse "the package changed after it was checked, so it was not installed"
fi
# Readable, not writable, for the installer's unprivileged helpers (apt's _apt user).
/usr/bin/chmod 0755 "$dir" && /usr/bin/chmod 0644 "$copy" ||
  refuse "cannot make the copy of the package readable"
"$installer" install -y "$copy"
)";

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A name beside `target` that no other replacement uses at the same time.
fs::path temporary_sibling(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         ("." + display_path(target.filename()) + ".update-" +
          std::to_string(current_process_id()) + "-" + std::to_string(counter.fetch_add(1)));
}

Status copy_into(const fs::path& from, NewFile& to) {
  Status read = read_file_chunks(from, [&](std::string_view chunk) { return to.write(chunk); });
  if (!read) return fail("cannot read " + display_path(from) + ": " + read.error());
  return to.finish();
}

// The last line of the installer's complaints, for the error sentence.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

Status replace_appimage(const UpdaterConfig& config, const VerifiedPackage& package,
                        const fs::path& appimage) {
  const fs::path target = resolve_links(appimage);
  const std::string refusal = "cannot replace the AppImage " + display_path(target) + ": ";
  std::error_code error;
  if (!fs::is_regular_file(target, error)) return fail(refusal + "it is not a file");

  // The old file stays in place until the rename; until then, every failure only removes the copy.
  const fs::path copy = temporary_sibling(target);
  Result<NewFile> file = NewFile::create(copy);
  if (!file) {
    return fail(refusal + "cannot write in " + display_path(target.parent_path()) + ": " +
                file.error());
  }
  if (Status copied = copy_into(package.file, file.value()); !copied) {
    remove_quietly(copy);
    return fail(refusal + "cannot copy the update beside it: " + copied.error());
  }
  if (Result<std::string> verified = verify_package_file(config, package, copy); !verified) {
    remove_quietly(copy);
    return fail(refusal +
                "the copy of the update did not verify, so the AppImage was left as it "
                "was: " +
                verified.error());
  }
  fs::permissions(copy, fs::perms(0755), fs::perm_options::replace, error);
  if (error) {
    remove_quietly(copy);
    return fail(refusal + "cannot make the update executable: " + error.message());
  }
  fs::rename(copy, target, error);
  if (error) {
    remove_quietly(copy);
    return fail(refusal + error.message());
  }
  // The rename is done; a folder that cannot be flushed does not undo it.
  (void)sync_dir(target.parent_path());
  return ok_status();
}

Status hand_to_system_installer(const UpdaterConfig& config, const VerifiedPackage& package,
                                const fs::path& installer) {
  const std::string refusal = "cannot install the update: ";
  const std::string name = display_path(installer.filename());
  for (const fs::path& tool : {config.system_tools.pkexec, installer}) {
    if (!is_executable_file(tool)) {
      return fail(refusal + display_path(tool.filename()) + " was not found at " +
                  display_path(tool) +
                  ", so the package cannot be handed to the system installer; install the new "
                  "version with your package manager");
    }
  }
  // The file waited in the download folder since its download; it is checked once more, and
  // root installs nothing but a copy with the hash of the bytes checked here.
  Result<std::string> sha256 = verify_package_file(config, package, package.file);
  if (!sha256) return fail(refusal + sha256.error());

  ProcessOptions options;
  options.program = config.system_tools.pkexec;
  options.args = {std::string(kShell),
                  "-c",
                  std::string(kPrivilegedInstall),
                  "pellix-install",
                  display_path(installer),
                  display_path(fs::absolute(package.file)),
                  *sha256};
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  Result<ChildOutput> output =
      wait_with_limit(std::move(options), "the system installer", kInstallerLimit);
  if (!output) return fail(refusal + output.error());
  if (!output->code) return fail(refusal + "the system installer was stopped by a signal");
  switch (*output->code) {
    case 0:
      return ok_status();
    case kRefusedBeforeInstalling: {
      const std::string why = last_line(output->stderr_text);
      return fail(refusal + (why.empty() ? "the copy for the system installer failed" : why));
    }
    case 126:
      return fail(refusal + "the request for administrator rights was dismissed");
    case 127:
      return fail(refusal + "administrator rights were not granted");
    default:
      break;
  }
  std::string why = last_line(output->stderr_text);
  if (why.empty()) why = last_line(output->stdout_text);
  return fail(refusal + name + " exited with code " + std::to_string(*output->code) +
              (why.empty() ? "" : ": " + why));
}

Result<AfterInstall> install_update(const UpdaterConfig& config, const VerifiedPackage& package) {
  const std::string_view key = config.platform_key;
  Status installed = ok_status();
  if (key.ends_with("-appimage")) {
    if (config.appimage.empty()) {
      return fail("cannot replace the AppImage: this copy of Pellix does not run from one");
    }
    installed = replace_appimage(config, package, config.appimage);
  } else if (key.ends_with("-deb")) {
    installed = hand_to_system_installer(config, package, config.system_tools.apt_get);
  } else if (key.ends_with("-rpm")) {
    installed = hand_to_system_installer(config, package, config.system_tools.dnf);
  } else if (key.starts_with("windows-")) {
    if (Status started = start_windows_installer(config, package); !started) {
      return fail(started.error());
    }
    return AfterInstall::ExitForInstaller;
  } else {
    return fail("this build cannot install updates for " + config.platform_key);
  }
  if (!installed) return fail(installed.error());
  return AfterInstall::KeepRunning;
}

}  // namespace pellix
