// Folders only the user can enter, on Windows' access rules, and where the program keeps them.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/private_dir.h"
#include "state/runtime_dir.h"
#include "support/temp_dir.h"
#include "update/updater_config.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

struct Rules {
  std::wstring owner;              // as a SID string
  std::vector<std::wstring> sids;  // whom each entry of the DACL is for
  bool protected_from_parent = false;
};

std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

Rules rules_of(const fs::path& folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Rules rules;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot read the rules of " << folder.string();
    return rules;
  }
  rules.owner = sid_text(owner);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (::GetAce(dacl, i, &ace)) {
      rules.sids.push_back(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  rules.protected_from_parent = (control & SE_DACL_PROTECTED) != 0;
  ::LocalFree(descriptor);
  return rules;
}

std::wstring this_user() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
  ::CloseHandle(token);
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Wine answers every folder's rules with ones of its own making and keeps none it is given
// (docs/windows.md); there the rules cannot be looked at.
bool system_keeps_folder_rules(const fs::path& folder) {
  return make_private_dir(folder) && rules_of(folder).protected_from_parent;
}

TEST(PrivateDirWin32, NewAndExistingFoldersLetTheUserAloneIn) {
  testing::TempDir tmp;
  if (!system_keeps_folder_rules(tmp / "probe"))
    GTEST_SKIP() << "this system keeps no folder rules";
  fs::create_directories(tmp / "existing");  // with the rules it inherits from the temp folder
  for (const fs::path& folder : {tmp / "new" / "below", tmp / "existing"}) {
    ASSERT_TRUE(make_private_dir(folder)) << folder.string();
    const Rules rules = rules_of(folder);
    EXPECT_EQ(rules.owner, this_user()) << folder.string();
    EXPECT_EQ(rules.sids, std::vector<std::wstring>{this_user()}) << folder.string();
    EXPECT_TRUE(rules.protected_from_parent) << folder.string();
  }
}

TEST(PrivateDirWin32, AFileIsRefused) {
  testing::TempDir tmp;
  testing::write_file(tmp / "file", "");
  Status file = make_private_dir(tmp / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "it is not a folder");
}

TEST(PrivateDirWin32, AFolderOfAnotherAccountIsRefused) {
  testing::TempDir tmp;
  if (!system_keeps_folder_rules(tmp / "probe"))
    GTEST_SKIP() << "this system keeps no folder rules";
  fs::create_directories(tmp / "theirs");
  PSID administrators = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-32-544", &administrators));
  std::wstring name = (tmp / "theirs").wstring();
  const DWORD given =
      ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              administrators, nullptr, nullptr, nullptr);
  ::LocalFree(administrators);
  ASSERT_EQ(given, static_cast<DWORD>(ERROR_SUCCESS));
  Status theirs = make_private_dir(tmp / "theirs");
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(), "it belongs to another user");
}

// TEMP may be C:\Windows\Temp, shared by every account: the lock and the downloads stay in the
// user's own local application data, which does not roam either.
TEST(PrivateDirWin32, TheRuntimeFolderAndTheDownloadsLiveInLocalAppData) {
  const std::optional<fs::path> local = local_data_folder(fs::path("C:\\unused"));
  ASSERT_TRUE(local);
  Result<fs::path> runtime = private_runtime_dir(fs::path("C:\\unused"));
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->parent_path().parent_path(), *local);
  EXPECT_EQ(embedded_updater_config().download_dir, *local / "pellix" / "updates");
}

}  // namespace
}  // namespace pellix
