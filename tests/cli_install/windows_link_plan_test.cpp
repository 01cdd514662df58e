// The Windows flavour of the link plan, run here with a stand-in for the PowerShell PATH steps:
// shims instead of links, the user PATH instead of a start-up file.
#include <gtest/gtest.h>

#include "cli_home.h"
#include "cli_install/link_policy.h"
#include "cli_install/link_tools.h"
#include "cli_install/remove_links.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Runs CliHome with the Windows flavour: the tools are pellix.exe and kesto.exe, PATH entries are
// separated by semicolons, and the user PATH steps are lambdas that record their folder instead of
// running PowerShell.
class WindowsLinkPlan : public testing::CliHome {
 protected:
  WindowsLinkPlan() {
    // The copies without .exe are removed, so only the Windows tool names exist in the app folder.
    fs::remove(app() / "pellix");
    fs::remove(app() / "kesto");
    write_tool("pellix.exe", "MZ pellix");
    write_tool("kesto.exe", "MZ kesto");
    set_path("/usr/bin;/bin");
  }

  fs::path shims() const { return home() / ".local/share/Pellix/bin"; }

  LinkContext windows() {
    LinkContext context = CliHome::context(OsFlavor::Windows);
    // Each call records its folder first; when path_error_ is set, both add and remove fail with
    // that text.
    context.user_path.add = [this](const std::string& folder) -> Status {
      added_.push_back(folder);
      if (path_error_) return fail(*path_error_);
      return ok_status();
    };
    context.user_path.remove = [this](const std::string& folder) -> Status {
      removed_.push_back(folder);
      if (path_error_) return fail(*path_error_);
      return ok_status();
    };
    return context;
  }

  // Expected shim text for a tool, pointing at the .exe inside this version's folder.
  std::string shim_for(const char* tool) const {
    return shim_text((version_dir() / (std::string(tool) + ".exe")).string());
  }

  std::vector<std::string> added_, removed_;
  std::optional<std::string> path_error_;
};

TEST_F(WindowsLinkPlan, FirstLinkWritesExactShimsAndAddsTheFolderToTheUserPath) {
  Result<ordered_json> answer = install_cli(state_, activity_, windows());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // A shim is "@", the quoted path of the tool, then " %*" and CRLF, so it passes every argument
  // on.
  EXPECT_EQ(testing::read_file(shims() / "pellix.cmd"),
            "@\"" + (version_dir() / "pellix.exe").string() + "\" %*\r\n");
  EXPECT_EQ(testing::read_file(shims() / "kesto.cmd"), shim_for("kesto"));
  EXPECT_EQ(testing::read_file(version_dir() / "kesto.exe"), "MZ kesto");
  EXPECT_EQ(added_, std::vector<std::string>{shims().string()});
  // Worked order: one copy of the tools, one shim per tool, then one user-path entry last.
  EXPECT_EQ(journal_kinds(), (std::vector<std::string>{"copy", "shim", "shim", "user-path"}));
  EXPECT_EQ(settings()["journal"][1]["text"], shim_for("pellix"));
  EXPECT_EQ((*answer)["state"], "linked");
  EXPECT_EQ((*answer)["files"],
            json::array({(shims() / "pellix.cmd").string(), (shims() / "kesto.cmd").string()}));
  EXPECT_EQ((*answer)["on_path"], true);
  EXPECT_EQ((*answer)["note"], "Linked into your user PATH; open a new terminal.");
  EXPECT_EQ((*answer)["profile"], nullptr);

  Result<ordered_json> again = install_cli(state_, activity_, windows());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["state"], "already");
  // The second run reports already and names the shims folder.
  EXPECT_EQ((*again)["note"], "pellix and kesto are on PATH from " + shims().string() + ".");

  // A PATH entry with a trailing backslash still matches the shims folder, so the add step is not
  // run.
  set_path("C:\\Windows;" + shims().string() + "\\");
  added_.clear();
  ASSERT_TRUE(install_cli(state_, activity_, windows()).ok());
  EXPECT_TRUE(added_.empty()) << "already on PATH: no PowerShell run";
}

TEST_F(WindowsLinkPlan, AFailedPathStepIsReportedAndTheShimsStay) {
  // A failing add step leaves the install a success: state stays linked, on_path turns false and
  // the error appears in skipped after "user PATH: ".
  path_error_ = "powershell exited exit code: 1: Access is denied.";
  Result<ordered_json> answer = install_cli(state_, activity_, windows());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["state"], "linked");
  EXPECT_EQ((*answer)["on_path"], false);
  EXPECT_EQ((*answer)["skipped"],
            json::array({"user PATH: powershell exited exit code: 1: Access is denied."}));
  EXPECT_EQ((*answer)["note"], "Linked into " + shims().string() +
                                   ", but it could not be added to your user PATH; see skipped.");
}

TEST_F(WindowsLinkPlan, OlderShimsAreReplacedForeignOnesAndToolsLeftAlone) {
  // A shim pointing at an older version's pellix.exe counts as Pellix's own and is rewritten; a
  // .cmd with other text is reported and kept.
  testing::write_file(shims() / "pellix.cmd", shim_text("C:\\old\\pellix\\bin\\2.1.4\\pellix.exe"));
  testing::write_file(shims() / "kesto.cmd", "@echo off\r\nkesto-from-elsewhere %*\r\n");
  Result<ordered_json> answer = install_cli(state_, activity_, windows());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["files"], json::array({(shims() / "pellix.cmd").string()}));
  EXPECT_EQ((*answer)["skipped"], json::array({"kesto: " + (shims() / "kesto.cmd").string() +
                                               " was not written by Pellix, left alone"}));
  EXPECT_EQ(testing::read_file(shims() / "pellix.cmd"), shim_for("pellix"));
  EXPECT_EQ(testing::read_file(shims() / "kesto.cmd"), "@echo off\r\nkesto-from-elsewhere %*\r\n");

  // A pellix.exe of a package manager on PATH stays; one under Program Files\Pellix does not count.
  testing::write_file(tmp_ / "scoop/shims/pellix.exe", "MZ");
  testing::write_file(tmp_ / "Program Files/Pellix/kesto.exe", "MZ");
  // The first PATH folder holds a pellix.exe, which counts as pellix already on PATH; the
  // kesto.exe under Program Files\Pellix is not counted.
  set_path((tmp_ / "scoop/shims").string() + ";" + (tmp_ / "Program Files/Pellix").string());
  Result<ordered_json> found = install_cli(state_, activity_, windows());
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)["skipped"][0], "pellix already on PATH at " +
                                        (tmp_ / "scoop/shims/pellix.exe").string() +
                                        "; left in place");
  // Two entries are expected: the pellix found on PATH and the foreign kesto.cmd.
  EXPECT_EQ((*found)["skipped"].size(), 2u) << "the foreign kesto.cmd is still reported";
}

TEST_F(WindowsLinkPlan, UninstallTakesBackTheShimsAndThePathEntry) {
  ASSERT_TRUE(install_cli(state_, activity_, windows()).ok());
  fs::remove(shims() / "kesto.cmd");
  // Rewriting kesto.cmd with other text makes it foreign, even though the install wrote it.
  testing::write_file(shims() / "kesto.cmd", "rem mine\r\n");

  // link_entries lists both shims in order, pellix as own and kesto as foreign.
  std::vector<LinkEntry> entries = link_entries(windows());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].status, LinkStatus::Own);
  EXPECT_EQ(entries[1].status, LinkStatus::Foreign);

  Result<ordered_json> removed = uninstall_cli(state_, activity_, windows());
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ((*removed)[0], (shims() / "pellix.cmd").string());
  // remove is called once with the shims folder, and only the copy entry stays in the journal; the
  // foreign file keeps its text and is reported with "created" rather than "written".
  EXPECT_EQ(removed_, std::vector<std::string>{shims().string()});
  EXPECT_EQ(testing::read_file(shims() / "kesto.cmd"), "rem mine\r\n");
  EXPECT_EQ(journal_kinds(), std::vector<std::string>{"copy"});
  EXPECT_EQ(state_.report().skipped,
            std::vector<std::string>{"kesto: " + (shims() / "kesto.cmd").string() +
                                     " was not created by Pellix, left alone"});

  // A failing PATH script is a problem: the answer is the error and the journal is kept.
  ASSERT_TRUE(install_cli(state_, activity_, windows()).ok());
  // This time uninstall fails with the step's error, yet the pellix shim is still removed, linking
  // on launch is switched off and the state is opted_out.
  path_error_ = "powershell did not finish within 30s and was stopped";
  Result<ordered_json> failed = uninstall_cli(state_, activity_, windows());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "user PATH: powershell did not finish within 30s and was stopped");
  // The journal keeps one shim, because kesto.cmd stayed foreign through the reinstall, plus the
  // user-path entry that could not be taken back.
  EXPECT_EQ(journal_kinds(), (std::vector<std::string>{"copy", "shim", "user-path"}));
  EXPECT_FALSE(fs::exists(shims() / "pellix.cmd"));
  EXPECT_EQ(link_state_word(state_.report().state), "opted_out");
  EXPECT_EQ(settings()["autoLinkCli"], false);
}

}  // namespace
}  // namespace pellix
