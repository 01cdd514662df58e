// The user PATH step on the real registry value HKCU\Environment\Path, with the stand-in
// powershell.exe (tests/helpers/powershell_stand_in_win32.cpp) where Windows keeps its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli_install/user_path.h"
#include "platform/wide_text_win32.h"
#include "support/powershell_stand_in_win32.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

const fs::path kStandIn = fs::path(PELLIX_BIN_DIR) / "stand_in";

using testing::read_value;
using testing::system_powershell;
using testing::write_value;

class UserPathWin32 : public ::testing::Test {
 protected:
  testing::PowerShellStandIn stand_in_;
};

TEST_F(UserPathWin32, AddKeepsReferencesAndEmptyPiecesAndMakesTheValueExpandable) {
  const std::string folder = "C:\\users\\me\\AppData\\Local\\Pellix\\bin";
  write_value("C:\\tools;;%USERPROFILE%\\bin", REG_SZ);
  ASSERT_TRUE(add_to_user_path(folder));
  std::optional<testing::PathValue> after = read_value(L"Path");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, "C:\\tools;;%USERPROFILE%\\bin;" + folder);
  EXPECT_EQ(after->type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_FALSE(read_value(L"PELLIX_PATH_CHANGED"));

  // Present already, in other letter case: nothing is written.
  write_value("C:\\tools;C:\\USERS\\ME\\APPDATA\\LOCAL\\PELLIX\\BIN", REG_SZ);
  ASSERT_TRUE(add_to_user_path(folder));
  after = read_value(L"Path");
  EXPECT_EQ(after->text, "C:\\tools;C:\\USERS\\ME\\APPDATA\\LOCAL\\PELLIX\\BIN");
  EXPECT_EQ(after->type, static_cast<DWORD>(REG_SZ));
}

TEST_F(UserPathWin32, AddCreatesAMissingValueAndPassesAnyFolderTextIntact) {
  write_value(std::nullopt);
  const std::string folder = "C:\\it's odd\\a;b";
  ASSERT_TRUE(add_to_user_path(folder));
  std::optional<testing::PathValue> after = read_value(L"Path");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, folder);
}

TEST_F(UserPathWin32, RemoveTakesEveryCopyAndDeletesAnEmptyValue) {
  const std::string folder = "C:\\x\\Pellix\\bin";
  write_value("C:\\x\\pellix\\BIN;C:\\a;;" + folder, REG_EXPAND_SZ);
  ASSERT_TRUE(remove_from_user_path(folder));
  EXPECT_EQ(read_value(L"Path")->text, "C:\\a;");

  write_value(folder, REG_EXPAND_SZ);
  ASSERT_TRUE(remove_from_user_path(folder));
  EXPECT_FALSE(read_value(L"Path"));

  // No value at all: nothing to do, and no error.
  ASSERT_TRUE(remove_from_user_path(folder));
  EXPECT_FALSE(read_value(L"Path"));
}

TEST_F(UserPathWin32, FailuresReadAsTheirSentences) {
  write_value("C:\\a", REG_EXPAND_SZ);
  // PowerShell's own error is the answer: one in another language is written in the console's
  // code page, and a write the registry refuses is no success.
  const struct {
    const char* knob;
    const char* error;
  } failures[] = {
      {"fail", "powershell exited exit code: 1: Requested registry access is not allowed."},
      {"fail-localized",
       "powershell exited exit code: 1: Der Zugriff auf den Registrierungsschl\xC3\xBCssel wurde "
       "verweigert."},
      {"deny-set",
       "powershell exited exit code: 1: Exception calling \"SetValue\" with \"3\" argument(s): "
       "\"Requested registry access is not allowed.\""},
  };
  for (const auto& failure : failures) {
    testing::ScopedEnv knob("PELLIX_SIM_POWERSHELL", failure.knob);
    Status failed = add_to_user_path("C:\\b");
    ASSERT_FALSE(failed) << failure.knob;
    EXPECT_EQ(failed.error(), failure.error);
  }
  {
    // PowerShell ends well and says nothing, but the value is not what it should be.
    testing::ScopedEnv ignore("PELLIX_SIM_POWERSHELL", "ignore");
    Status added = add_to_user_path("C:\\b");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().rfind("powershell reported success, but the user PATH does not hold "
                                  "C:\\b: something refused the change",
                                  0),
              0u)
        << added.error();
    write_value("C:\\a;c:\\B", REG_EXPAND_SZ);
    Status removed = remove_from_user_path("C:\\b");
    ASSERT_FALSE(removed);
    EXPECT_EQ(
        removed.error().rfind("powershell reported success, but the user PATH still holds", 0), 0u)
        << removed.error();
    write_value("C:\\a", REG_EXPAND_SZ);
  }
  {
    testing::ScopedEnv hang("PELLIX_SIM_POWERSHELL", "hang");
    Status overrun = run_powershell(kStandIn / "powershell.exe", powershell_add_script(), "C:\\b",
                                    std::chrono::seconds(1));
    ASSERT_FALSE(overrun);
    EXPECT_EQ(overrun.error(), "powershell did not finish within 1s and was stopped");
  }
  {
    // None in the system folder nor on PATH; one planted in the current folder, and a relative
    // PATH entry that names it, are not run.
    const fs::path away = system_powershell().string() + ".away";
    fs::rename(system_powershell(), away);
    testing::TempDir planted;
    fs::copy_file(kStandIn / "powershell.exe", planted.path() / "powershell.exe");
    const fs::path before = fs::current_path();
    fs::current_path(planted.path());
    testing::ScopedEnv bare("PATH", "C:\\nowhere;.");
    Status missing = add_to_user_path("C:\\b");
    fs::current_path(before);
    fs::rename(away, system_powershell());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("cannot run powershell: ", 0), 0u) << missing.error();
  }
  EXPECT_EQ(read_value(L"Path")->text, "C:\\a");
}

}  // namespace
}  // namespace pellix
