// The link plan for users whose profile folder holds letters outside ASCII, a '%', a quote or a
// space: every path the program takes from text (APPDATA, PATH, KESTO_HOME, its own records)
// must name that folder, and the shims must start the copies when cmd.exe runs them.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string_view>

#include "activity/activity.h"
#include "cli_install/journal.h"
#include "cli_install/launch_maintenance.h"
#include "cli_install/link_context.h"
#include "cli_install/link_tools.h"
#include "cli_install/remove_links.h"
#include "cli_install/user_path.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "sidecar/bounded_child.h"
#include "state/host_env.h"
#include "state/path_lookup.h"
#include "state/settings.h"
#include "support/powershell_stand_in_win32.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

const fs::path kChild = fs::path(PELLIX_BIN_DIR) / "pellix_test_child.exe";

struct UserName {
  const char* label;  // for the test's name
  const char* text;   // UTF-8
};

const UserName kUserNames[] = {
    {"plain", "plain"},
    {"Zoe", "Zo\xC3\xAB"},
    {"ZhangWei", "\xE5\xBC\xA0\xE4\xBC\x9F"},
    {"OBrien", "O'Brien"},
    {"HundredPercentSure", "100%sure"},
    {"Spaces", "Jo Smith"},
};

// Wine's cmd reads the text %~dp0 gives again and expands any %...% in it; Windows' cmd expands
// once, left to right (docs/windows.md).
bool cmd_rescans_expansions() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class UserNamesWin32 : public ::testing::TestWithParam<UserName> {
 protected:
  UserNamesWin32()
      : profile_(tmp_.path() / L"Users" / path_from_utf8(GetParam().text)),
        local_(profile_ / L"AppData" / L"Local"),
        roaming_(profile_ / L"AppData" / L"Roaming"),
        appdata_("APPDATA", display_path(roaming_)),
        local_appdata_("LOCALAPPDATA", display_path(local_)) {
    fs::create_directories(profile_ / L"app");
    fs::copy_file(kChild, profile_ / L"app" / L"pellix.exe");
    fs::copy_file(kChild, profile_ / L"app" / L"kesto.exe");
  }

  LinkContext context(std::string path_list) {
    LinkContext context = take_link_context();
    context.env.home = profile_;
    context.env.local_data = local_;
    context.app_version = "2.1.5";
    context.path_list = std::move(path_list);
    context.program_dir = profile_ / L"app";
    context.transient = false;
    // The real steps, with the stand-in in the place of the system's PowerShell.
    context.user_path = {add_to_user_path, remove_from_user_path};
    return context;
  }

  // What a terminal does for "pellix args...": cmd finds the shim on PATH and runs it.
  ChildOutput run_from_terminal(const fs::path& shims, std::vector<std::string> command) {
    ProcessOptions options;
    options.program = "C:\\windows\\system32\\cmd.exe";
    options.args = {"/c"};
    options.args.insert(options.args.end(), command.begin(), command.end());
    options.extra_env = {{"PATH", display_path(shims) + ";C:\\windows\\system32"}};
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    Result<ChildOutput> output = wait_with_limit(options, "cmd", std::chrono::seconds(60));
    EXPECT_TRUE(output) << output.error();
    return output ? *output : ChildOutput{};
  }

  // Whether the user PATH value holds `folder` as one of its pieces.
  static bool user_path_holds(const fs::path& folder) {
    const std::string value = testing::read_value(L"Path").value_or(testing::PathValue{}).text;
    return (";" + value + ";").find(";" + display_path(folder) + ";") != std::string::npos;
  }

  testing::TempDir tmp_;
  const fs::path profile_, local_, roaming_;
  testing::ScopedEnv appdata_, local_appdata_;
  testing::PowerShellStandIn stand_in_;
};

TEST_P(UserNamesWin32, LinkingRunningAndTakingBackFindTheProfileFolder) {
  const fs::path shims = local_ / L"Pellix" / L"bin";
  const std::string system = "C:\\windows\\system32";

  // An agent installed with npm turns linking on: found through APPDATA.
  testing::write_file(roaming_ / L"npm" / L"claude.cmd", "@echo off\r\n");
  InstallReport report = link_tools(context(system));
  ASSERT_EQ(link_state_word(report.state), "linked") << report.note;
  ASSERT_EQ(report.files, (std::vector<std::string>{display_path(shims / L"pellix.cmd"),
                                                    display_path(shims / L"kesto.cmd")}));
  EXPECT_TRUE(user_path_holds(shims))
      << testing::read_value(L"Path").value_or(testing::PathValue{}).text;

  // The journal's copies are found again, so launch maintenance never drops them as gone.
  for (const json& entry : load_settings(profile_).at(kJournalKey)) {
    if (entry.value("kind", "") != kJournalCopy) continue;
    const std::optional<fs::path> copy = entry_path(entry);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(fs::is_regular_file(*copy)) << entry.dump();
  }

  // A terminal runs the shims; the copies run, not the program folder's files.
  if (!(std::string_view(GetParam().text).find('%') != std::string_view::npos &&
        cmd_rescans_expansions())) {
    fs::remove(profile_ / L"app" / L"pellix.exe");
    ChildOutput pellix = run_from_terminal(shims, {"pellix", "args", "a b", "c"});
    EXPECT_EQ(pellix.code, 0) << pellix.stdout_text << pellix.stderr_text;
    EXPECT_EQ(pellix.stdout_text, "[a b]\n[c]\n");
    EXPECT_EQ(run_from_terminal(shims, {"kesto", "exit", "7"}).code, 7);
    ASSERT_TRUE(fs::copy_file(kChild, profile_ / L"app" / L"pellix.exe"));
  }

  // With the shims' folder on PATH the shim found there is ours: the next run changes nothing.
  InstallReport again = link_tools(context(display_path(shims) + ";" + system));
  EXPECT_EQ(link_state_word(again.state), "already") << again.note;
  EXPECT_TRUE(again.skipped.empty()) << again.skipped.front();

  // A newer version starts with linking on launch turned off: the shims still start this
  // version's copies, so those stay.
  ASSERT_TRUE(set_auto_link(profile_, false));
  LinkContext newer = context(system);
  newer.app_version = "2.1.6";
  CliInstallState state;
  Activity activity{[](int) {}};
  launch_maintenance(state, activity, newer);
  EXPECT_TRUE(fs::is_regular_file(local_ / L"pellix" / L"bin" / L"2.1.5" / L"pellix.exe"));

  RemovedLinks removed = remove_links(context(system));
  EXPECT_TRUE(removed.problems.empty()) << removed.problems.front();
  EXPECT_EQ(removed.removed, report.files);
  EXPECT_FALSE(fs::exists(shims / L"pellix.cmd"));
  EXPECT_FALSE(user_path_holds(shims));
}

// A program in the profile folder starts, gets its arguments, and stops with what it started.
TEST_P(UserNamesWin32, ProgramsInTheProfileFolderStartAndStop) {
  const fs::path program = profile_ / L"tools" / L"child.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(kChild, program);
  ProcessOptions options;
  options.program = program;
  options.args = {"wide-args", GetParam().text};
  options.pipe_stdout = true;
  Result<ChildOutput> output = wait_with_limit(options, "child", std::chrono::seconds(60));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "[" + std::string(GetParam().text) + "]\n");

  options.args = {"grandchild"};
  Result<ChildOutput> stopped = wait_with_limit(options, "child", std::chrono::seconds(1));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "child did not finish within 1s and was stopped");
}

TEST_P(UserNamesWin32, PathEntriesAndKestoHomeNameTheProfileFolder) {
  testing::write_file(profile_ / L"tools" / L"codex.exe", "");
  EXPECT_EQ(find_in_path_list("C:\\windows;" + display_path(profile_ / L"tools"), "codex",
                              OsFlavor::Windows),
            display_path(profile_ / L"tools" / L"codex.exe"));

  const fs::path kesto_home = profile_ / L".kesto";
  testing::ScopedEnv kesto("KESTO_HOME", display_path(kesto_home));
  EXPECT_EQ(host_records_dir(take_host_env()), kesto_home / L"agents");
}

INSTANTIATE_TEST_SUITE_P(, UserNamesWin32, ::testing::ValuesIn(kUserNames),
                         [](const auto& name) { return std::string(name.param.label); });

}  // namespace
}  // namespace pellix
