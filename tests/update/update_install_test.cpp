#include "update/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update/update_world.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A package in the download folder, signed with the test key, as a download leaves it.
class UpdateInstall : public ::testing::Test {
 protected:
  UpdateInstall() {
    config_.public_key_base64 = testing::UpdateKeys::get().public_key_base64();
    config_.current_version = "2.1.5";
    config_.download_dir = dir_ / "cached updates";
    fs::create_directories(config_.download_dir);
    package_.version = "2.2.0";
    use_platform("linux-x86_64-appimage");

    fs::create_directories(apps_);
    testing::write_file(appimage_, old_bytes_);
    fs::permissions(appimage_, fs::perms(0755));
  }

  // Installs as the package for `key`, downloaded and signed for it as a release is.
  void use_platform(const std::string& key) {
    config_.platform_key = key;
    package_.file = config_.download_dir / ("1-" + package_file_name(key, "2.2.0"));
    testing::write_file(package_.file, new_bytes_);
    package_.signature =
        testing::UpdateKeys::get().sign(package_.file, "pellix-desktop_2.2.0_" + key);
  }

  TempDir dir_;
  UpdaterConfig config_;
  VerifiedPackage package_;
  const std::string new_bytes_ = testing::random_bytes(300 * 1024, 11);
  const std::string old_bytes_ = testing::random_bytes(200 * 1024, 12);
  const fs::path apps_ = dir_ / "Applications";
  const fs::path appimage_ = apps_ / "Pellix.AppImage";
};

TEST_F(UpdateInstall, AppImageIsReplacedInPlace) {
  Status done = replace_appimage(config_, package_, appimage_);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testing::read_file(appimage_), new_bytes_);
  struct stat info {};
  ASSERT_EQ(::stat(appimage_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(testing::names_in(apps_), std::vector<std::string>{"Pellix.AppImage"});
}

TEST_F(UpdateInstall, CopyThatDoesNotVerifyLeavesTheOldAppImage) {
  // Changed after its download was verified: the copy beside the AppImage is checked again.
  std::string changed = new_bytes_;
  changed[10] ^= 0x40;
  testing::write_file(package_.file, changed);

  Status done = replace_appimage(config_, package_, appimage_);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().rfind("cannot replace the AppImage " + appimage_.string() +
                                   ": the copy of the update did not verify, so the AppImage was "
                                   "left as it was: ",
                               0),
            0u)
      << done.error();
  EXPECT_EQ(testing::read_file(appimage_), old_bytes_);
  EXPECT_EQ(testing::names_in(apps_), std::vector<std::string>{"Pellix.AppImage"});

  // A signature from another key fails the same way.
  package_.signature = "untrusted comment: x\nRUQAAAAAAAAAAA==\n";
  EXPECT_FALSE(replace_appimage(config_, package_, appimage_).ok());
  EXPECT_EQ(testing::read_file(appimage_), old_bytes_);
}

TEST_F(UpdateInstall, InstallFollowsAppImageToTheRealFile) {
  const fs::path link = dir_ / "pellix";
  fs::create_symlink(appimage_, link);
  config_.appimage = link;

  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, AfterInstall::KeepRunning);  // the new version runs from the next start
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(appimage_), new_bytes_);
}

TEST_F(UpdateInstall, AnotherApplicationsAppImageIsNeverReplaced) {
  // Started from a terminal inside another AppImage: APPIMAGE and APPDIR name that application.
  const fs::path other = apps_ / "Other.AppImage";
  testing::write_file(other, "another application");
  testing::ScopedEnv appimage("APPIMAGE", other.string());
  testing::ScopedEnv appdir("APPDIR", "/tmp/.mount_OtherAb12");

  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "cannot replace the AppImage: this copy of Pellix does not run from one");
  EXPECT_EQ(testing::read_file(other), "another application");
  EXPECT_EQ(testing::names_in(apps_),
            (std::vector<std::string>{"Other.AppImage", "Pellix.AppImage"}));
}

TEST_F(UpdateInstall, AnythingButAFileIsNotReplaced) {
  Status folder = replace_appimage(config_, package_, apps_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "cannot replace the AppImage " + apps_.string() + ": it is not a file");
  Status missing = replace_appimage(config_, package_, apps_ / "gone.AppImage");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(testing::names_in(apps_), std::vector<std::string>{"Pellix.AppImage"});
}

// Stand-ins for pkexec and the package tools in a folder of their own, which the config names as
// the system's tools. pkexec notes its arguments (NUL-separated), then runs them, unless the test
// asks for an exit code or for the package to be swapped first; each installer notes its
// arguments and keeps the bytes it was given. PATH holds only look-alikes that must never run.
class SystemInstaller : public UpdateInstall {
 protected:
  SystemInstaller() : path_("PATH", planted_.string()) {
    fs::create_directories(system_);
    fs::create_directories(planted_);
    config_.system_tools = {system_ / "pkexec", system_ / "apt-get", system_ / "dnf"};
    const std::string code = quoted(dir_ / "pkexec.code");
    const std::string swap = quoted(dir_ / "swap");
    script(system_ / "pkexec", "printf '%s\\0' \"$@\" > " + quoted(dir_ / "pkexec.args") +
                                   "\nif [ -f " + code + " ]; then read code < " + code +
                                   "; exit $code; fi\n"
                                   // The package is the sixth argument: sh -c SCRIPT NAME
                                   // INSTALLER PACKAGE HASH.
                                   "if [ -f " +
                                   swap + " ]; then /usr/bin/cp " + swap +
                                   " \"$6\"; fi\nexec \"$@\"\n");
    for (const std::string tool : {"apt-get", "dnf"}) {
      script(system_ / tool, "printf '%s\\n' \"$@\" > " + quoted(dir_ / (tool + ".args")) +
                                 "\n/usr/bin/cp \"$3\" " + quoted(dir_ / (tool + ".package")) +
                                 "\necho 'Reading package lists...'\nif [ -f " +
                                 quoted(dir_ / "fail") +
                                 " ]; then echo 'E: dependency problems' >&2; exit 100; fi\n");
    }
    for (const std::string name :
         {"pkexec", "apt-get", "dnf", "sh", "mktemp", "cp", "sha256sum", "chmod", "rm", "cat"}) {
      script(planted_ / name, "echo " + name + " >> " + quoted(dir_ / "planted.ran") + "\n");
    }
  }

  void TearDown() override {
    EXPECT_FALSE(fs::exists(dir_ / "planted.ran")) << testing::read_file(dir_ / "planted.ran");
  }

  static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

  static void script(const fs::path& file, const std::string& body) {
    testing::write_file(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms(0755));
  }

  // The SHA-256 of a file as the system's own tool computes it.
  static std::string sha256_of(const fs::path& file) {
    return testing::run_tool("/usr/bin/sha256sum", {file.string()}).substr(0, 64);
  }

  static std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + 1) {
      parts.push_back(text.substr(start, end - start));
    }
    return parts;
  }

  // The folders the privileged step makes for its copies.
  static std::vector<std::string> copy_folders() {
    std::vector<std::string> found;
    for (const std::string& name : testing::names_in("/var/tmp")) {
      if (name.starts_with("pellix-update.")) found.push_back(name);
    }
    return found;
  }

  const fs::path system_ = dir_ / "system";
  const fs::path planted_ = dir_ / "planted";
  testing::ScopedEnv path_;
};

TEST_F(SystemInstaller, PackagesGoToTheirInstallerThroughPkexec) {
  const std::pair<const char*, const char*> cases[] = {
      {"linux-x86_64-deb", "apt-get"},
      {"linux-x86_64-rpm", "dnf"},
  };
  for (const auto& [key, tool] : cases) {
    SCOPED_TRACE(key);
    use_platform(key);
    Result<AfterInstall> done = install_update(config_, package_);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(*done, AfterInstall::KeepRunning);

    // A fixed shell script runs as root; the package and its hash are arguments, never code.
    ASSERT_TRUE(fs::exists(dir_ / "pkexec.args"));
    const std::vector<std::string> pkexec = split(testing::read_file(dir_ / "pkexec.args"), '\0');
    ASSERT_EQ(pkexec.size(), 7u);
    EXPECT_EQ(pkexec[0], "/bin/sh");
    EXPECT_EQ(pkexec[1], "-c");
    EXPECT_EQ(std::vector<std::string>(pkexec.begin() + 4, pkexec.end()),
              (std::vector<std::string>{(system_ / tool).string(), package_.file.string(),
                                        sha256_of(package_.file)}));

    // The installer gets a copy of exactly those bytes in a fresh folder, removed afterwards.
    ASSERT_TRUE(fs::exists(dir_ / (std::string(tool) + ".args")));
    const std::vector<std::string> args =
        split(testing::read_file(dir_ / (std::string(tool) + ".args")), '\n');
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "install");
    EXPECT_EQ(args[1], "-y");
    const fs::path copy = args[2];
    EXPECT_EQ(copy.parent_path().parent_path(), "/var/tmp");
    EXPECT_TRUE(copy.parent_path().filename().string().starts_with("pellix-update.")) << copy;
    EXPECT_EQ(copy.extension(), package_.file.extension());
    EXPECT_EQ(testing::read_file(dir_ / (std::string(tool) + ".package")), new_bytes_);
    EXPECT_FALSE(fs::exists(copy.parent_path())) << copy;
  }
}

TEST_F(SystemInstaller, FailuresAreExplained) {
  use_platform("linux-x86_64-deb");
  const std::string refusal = "cannot install the update: ";

  testing::write_file(dir_ / "fail", "");
  Result<AfterInstall> broken = install_update(config_, package_);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), refusal + "apt-get exited with code 100: E: dependency problems");
  fs::remove(dir_ / "fail");

  testing::write_file(dir_ / "pkexec.code", "126\n");
  Result<AfterInstall> dismissed = install_update(config_, package_);
  ASSERT_FALSE(dismissed.ok());
  EXPECT_EQ(dismissed.error(), refusal + "the request for administrator rights was dismissed");
  testing::write_file(dir_ / "pkexec.code", "127\n");
  Result<AfterInstall> refused = install_update(config_, package_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), refusal + "administrator rights were not granted");

  // Missing from their fixed places, they are not looked for anywhere else.
  fs::remove(system_ / "apt-get");
  Result<AfterInstall> no_apt = install_update(config_, package_);
  ASSERT_FALSE(no_apt.ok());
  EXPECT_EQ(no_apt.error(),
            refusal + "apt-get was not found at " + (system_ / "apt-get").string() +
                ", so the package cannot be handed to the system installer; install the new "
                "version with your package manager");

  fs::remove(system_ / "pkexec");
  Result<AfterInstall> no_pkexec = install_update(config_, package_);
  ASSERT_FALSE(no_pkexec.ok());
  EXPECT_EQ(no_pkexec.error(),
            refusal + "pkexec was not found at " + (system_ / "pkexec").string() +
                ", so the package cannot be handed to the system installer; install the new "
                "version with your package manager");
}

TEST_F(SystemInstaller, PackageSwappedAfterItsCheckIsRefusedByThePrivilegedStep) {
  use_platform("linux-x86_64-deb");
  const std::vector<std::string> folders_before = copy_folders();
  // Replaced between the program's check and root's copy, e.g. by another program of the user.
  std::string other = new_bytes_;
  other[100] ^= 0x01;
  testing::write_file(dir_ / "swap", other);

  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(),
            "cannot install the update: the package changed after it was checked, so it was not "
            "installed");
  ASSERT_TRUE(fs::exists(dir_ / "pkexec.args"));  // it did get as far as the privileged step
  EXPECT_FALSE(fs::exists(dir_ / "apt-get.args"));
  EXPECT_EQ(copy_folders(), folders_before);
}

TEST_F(SystemInstaller, PackageChangedSinceItsDownloadNeverReachesTheInstaller) {
  use_platform("linux-x86_64-deb");
  testing::write_file(package_.file, new_bytes_ + "x");
  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("did not verify"), std::string::npos) << done.error();
  EXPECT_FALSE(fs::exists(dir_ / "pkexec.args"));
}

}  // namespace
}  // namespace pellix
