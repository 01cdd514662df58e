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
    config_.download_dir = dir_ / "updates";
    fs::create_directories(config_.download_dir);
    package_.file = config_.download_dir / "1-pellix-2.2.0.AppImage";
    package_.version = "2.2.0";
    testing::write_file(package_.file, new_bytes_);
    use_platform("linux-x86_64-appimage");

    fs::create_directories(apps_);
    testing::write_file(appimage_, old_bytes_);
    fs::permissions(appimage_, fs::perms(0755));
  }

  // Installs as the package for `key`, signed for it as a release is.
  void use_platform(const std::string& key) {
    config_.platform_key = key;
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

  Status done = install_update(config_, package_);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(appimage_), new_bytes_);
}

TEST_F(UpdateInstall, AnotherApplicationsAppImageIsNeverReplaced) {
  // Started from a terminal inside another AppImage: APPIMAGE and APPDIR name that application.
  const fs::path other = apps_ / "Other.AppImage";
  testing::write_file(other, "another application");
  testing::ScopedEnv appimage("APPIMAGE", other.string());
  testing::ScopedEnv appdir("APPDIR", "/tmp/.mount_OtherAb12");

  Status done = install_update(config_, package_);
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

// Stand-ins for pkexec and the package tools: each notes its arguments, then does what the
// test asks.
class SystemInstaller : public UpdateInstall {
 protected:
  SystemInstaller() : path_("PATH", bin_.string()) {
    fs::create_directories(bin_);
    // PATH holds only these, so the scripts use nothing but the shell's own commands.
    const std::string code_file = (dir_ / "pkexec.code").string();
    script("pkexec", "echo \"$@\" > '" + (dir_ / "pkexec.args").string() + "'\ncode=run\n" +
                         "if [ -f '" + code_file + "' ]; then read code < '" + code_file +
                         "'; fi\nif [ \"$code\" = run ]; then exec \"$@\"; fi\nexit $code\n");
    for (const char* tool : {"apt-get", "dnf"}) {
      script(tool, "echo \"$@\" > '" + (dir_ / tool).string() +
                       ".args'\necho 'Reading package lists...'\n"
                       "if [ -f '" +
                       (dir_ / "fail").string() +
                       "' ]; then echo 'E: dependency problems' >&2; exit 100; fi\n");
    }
  }

  void script(const std::string& name, const std::string& body) {
    testing::write_file(bin_ / name, "#!/bin/sh\n" + body);
    fs::permissions(bin_ / name, fs::perms(0755));
  }

  const fs::path bin_ = dir_ / "bin";
  testing::ScopedEnv path_;
};

TEST_F(SystemInstaller, PackagesGoToTheirInstallerThroughPkexec) {
  const std::pair<const char*, const char*> cases[] = {
      {"linux-x86_64-deb", "apt-get"},
      {"linux-x86_64-rpm", "dnf"},
  };
  for (const auto& [key, tool] : cases) {
    use_platform(key);
    Status done = install_update(config_, package_);
    ASSERT_TRUE(done.ok()) << key << ": " << done.error();
    EXPECT_EQ(testing::read_file(dir_ / "pkexec.args"),
              (bin_ / tool).string() + " install -y " + package_.file.string() + "\n");
    EXPECT_EQ(testing::read_file(dir_ / (std::string(tool) + ".args")),
              "install -y " + package_.file.string() + "\n");
  }
}

TEST_F(SystemInstaller, FailuresAreExplained) {
  use_platform("linux-x86_64-deb");
  const std::string refusal = "cannot install the update: ";

  testing::write_file(dir_ / "fail", "");
  Status broken = install_update(config_, package_);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), refusal + "apt-get exited with code 100: E: dependency problems");
  fs::remove(dir_ / "fail");

  testing::write_file(dir_ / "pkexec.code", "126\n");
  Status dismissed = install_update(config_, package_);
  ASSERT_FALSE(dismissed.ok());
  EXPECT_EQ(dismissed.error(), refusal + "the request for administrator rights was dismissed");
  testing::write_file(dir_ / "pkexec.code", "127\n");
  Status refused = install_update(config_, package_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), refusal + "administrator rights were not granted");

  fs::remove(bin_ / "apt-get");
  Status no_apt = install_update(config_, package_);
  ASSERT_FALSE(no_apt.ok());
  EXPECT_EQ(no_apt.error(), refusal + "apt-get was not found");

  fs::remove(bin_ / "pkexec");
  Status no_pkexec = install_update(config_, package_);
  ASSERT_FALSE(no_pkexec.ok());
  EXPECT_EQ(no_pkexec.error(),
            refusal +
                "pkexec was not found, so the package cannot be handed to the system installer; "
                "install the new version with your package manager");
}

TEST_F(SystemInstaller, PackageChangedSinceItsDownloadNeverReachesTheInstaller) {
  use_platform("linux-x86_64-deb");
  testing::write_file(package_.file, new_bytes_ + "x");
  Status done = install_update(config_, package_);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("did not verify"), std::string::npos) << done.error();
  EXPECT_FALSE(fs::exists(dir_ / "pkexec.args"));
}

}  // namespace
}  // namespace pellix
