// The Windows install step, started for real: the stand-in installer
// (tests/helpers/installer_stand_in_win32.cpp) notes how it was started, and the build signs it as
// a release is signed (tests/shell/sign_installer_stand_in.sh).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_text.h"
#include "platform/private_dir.h"
#include "support/temp_dir.h"
#include "update/update_install.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

const fs::path kStandIn = fs::path(PELLIX_BIN_DIR) / "pellix_installer_stand_in.exe";

std::string signature_file(const std::string& suffix) {
  return testing::read_file(kStandIn.string() + suffix);
}

// The records of every stand-in run, by file name.
std::vector<std::string> records_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(display_path(entry.path().filename()));
  }
  return names;
}

// The one record a started stand-in leaves, as name=value pairs; waits for the stand-in to write
// it (it runs on its own, and the install does not wait for it).
std::map<std::string, std::string> wait_for_record(const fs::path& folder) {
  std::vector<std::string> names;
  for (int i = 0; i < 1200 && names.empty(); ++i) {
    names = records_in(folder);
    if (names.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::map<std::string, std::string> record;
  if (names.size() != 1 || names[0].ends_with(".part")) {
    ADD_FAILURE() << "expected one finished record in " << display_path(folder) << ", found "
                  << names.size();
    return record;
  }
  const std::string text = testing::read_file(folder / names[0]);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

std::string this_user() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
  ::CloseHandle(token);
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    return "?";
  }
  std::string out = display_path(fs::path(text));
  ::LocalFree(text);
  return out;
}

// Wine keeps no access rules it is given (docs/windows.md); only a system that does can show them.
bool system_keeps_folder_rules(const fs::path& folder) {
  if (!make_private_dir(folder)) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  ::LocalFree(descriptor);
  return (control & SE_DACL_PROTECTED) != 0;
}

// The signed stand-in in the download folder, as a verified download leaves it.
class WindowsInstaller : public ::testing::Test {
 protected:
  WindowsInstaller() : records_env_("PELLIX_TEST_INSTALLER_RECORDS", display_path(records_)) {
    fs::create_directories(records_);
    config_.public_key_base64 = signature_file(".pub");
    config_.current_version = "2.1.5";
    config_.platform_key = "windows-x86_64";
    config_.download_dir = dir_ / "AppData" / "Local" / "pellix" / "updates";
    EXPECT_TRUE(make_private_dir(config_.download_dir));
    package_.file = config_.download_dir / "1-Pellix_2.2.0_x64-setup.exe";
    fs::copy_file(kStandIn, package_.file);
    package_.signature = signature_file(".minisig");
    package_.version = "2.2.0";
  }

  // The folders below the download folder that hold installer copies.
  std::vector<std::string> copy_folders() const {
    std::vector<std::string> found;
    for (const std::string& name : records_in(config_.download_dir)) {
      if (name.starts_with(kInstallerCopyPrefix)) found.push_back(name);
    }
    return found;
  }

  testing::TempDir dir_;
  const fs::path records_ = dir_ / "records";
  testing::ScopedEnv records_env_;
  UpdaterConfig config_;
  VerifiedPackage package_;
};

TEST_F(WindowsInstaller, SignedInstallerRunsFromAPrivateCopyWithTheUpdateArguments) {
  // A copy an earlier update's installer ran from.
  fs::create_directories(config_.download_dir / "install-0123456789abcdef");
  testing::write_file(config_.download_dir / "install-0123456789abcdef" / "old-setup.exe", "old");

  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, AfterInstall::ExitForInstaller);

  std::map<std::string, std::string> record = wait_for_record(records_);
  const std::vector<std::string> folders = copy_folders();
  ASSERT_EQ(folders.size(), 1u);  // the earlier copy is gone
  EXPECT_NE(folders[0], "install-0123456789abcdef");
  const fs::path folder = config_.download_dir / path_from_utf8(folders[0]);
  const fs::path copy = folder / "Pellix_2.2.0_x64-setup.exe";
  EXPECT_EQ(testing::read_file(copy), testing::read_file(kStandIn));

  // Nothing but the fixed arguments after the copy's own path.
  EXPECT_EQ(record["command_line"], "\"" + display_path(copy) + "\" /S /UPDATE");
  EXPECT_TRUE(fs::equivalent(path_from_utf8(record["program"]), copy)) << record["program"];
  EXPECT_TRUE(fs::equivalent(path_from_utf8(record["cwd"]), folder)) << record["cwd"];
  EXPECT_EQ(record["in_job"], "0");  // nothing of ours ends it when this program ends
  if (system_keeps_folder_rules(dir_ / "probe")) {
    EXPECT_EQ(record["folder_owner"], this_user());
    EXPECT_EQ(record["folder_rules"], this_user());
    EXPECT_EQ(record["folder_protected"], "1");
  }
  // The download itself is the updater's to delete.
  EXPECT_TRUE(fs::exists(package_.file));
}

TEST_F(WindowsInstaller, RefusedPackagesStartNothingAndLeaveNothing) {
  std::string tampered = testing::read_file(kStandIn);
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"tampered", tampered, signature_file(".minisig"), "did not verify"},
      {"another key", testing::read_file(kStandIn), signature_file(".other-key.minisig"),
       "did not verify"},
      {"another version", testing::read_file(kStandIn), signature_file(".other-version.minisig"),
       "its signature names pellix-desktop_2.1.0_windows-x86_64, but the offer is "
       "pellix-desktop_2.2.0_windows-x86_64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(package_.file, c.bytes);
    package_.signature = c.signature;
    Result<AfterInstall> done = install_update(config_, package_);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().starts_with("cannot install the update: ")) << done.error();
    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    EXPECT_TRUE(copy_folders().empty());
  }

  // The good package afterwards: its run is the only one ever recorded.
  testing::write_file(package_.file, testing::read_file(kStandIn));
  package_.signature = signature_file(".minisig");
  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_TRUE(done.ok()) << done.error();
  wait_for_record(records_);
  EXPECT_EQ(records_in(records_).size(), 1u);
}

// Clearing earlier copies never reaches through a link: a link named like a copy folder goes (or
// stays), and what it points at stays whole.
TEST_F(WindowsInstaller, EarlierCopiesAreRemovedWithoutFollowingLinks) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  testing::write_file(elsewhere / "keep.txt", "not the updater's");
  const fs::path link = config_.download_dir / "install-feedfacefeedface";
  if (!::CreateSymbolicLinkW(
          link.c_str(), elsewhere.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system makes no folder links here (error " << ::GetLastError() << ")";
  }
  std::error_code error;
  if (!fs::exists(link / "keep.txt", error)) {
    GTEST_SKIP() << "this system makes folder links that lead nowhere";
  }
  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_TRUE(done.ok()) << done.error();
  wait_for_record(records_);
  EXPECT_EQ(testing::read_file(elsewhere / "keep.txt"), "not the updater's");
}

// The download folder is made private before anything goes in it; a file in its place is refused.
TEST_F(WindowsInstaller, ADownloadFolderThatIsNotAFolderIsRefused) {
  config_.download_dir = dir_ / "not a folder";
  testing::write_file(config_.download_dir, "");
  Result<AfterInstall> done = install_update(config_, package_);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "cannot install the update: cannot prepare the folder " +
                              display_path(config_.download_dir) + ": it is not a folder");
  EXPECT_TRUE(records_in(records_).empty());
}

}  // namespace
}  // namespace pellix
