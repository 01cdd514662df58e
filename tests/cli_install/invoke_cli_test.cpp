// pellix-invoke copied beside two tool files, in a fresh home: the whole CLI installation round
// trip through the command table, as the page drives it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The single line install_cli appends to the profile. The tests compare the whole .bashrc to it
// plus one newline, so appending it a second time would fail them.
const std::string kLine = "export PATH=\"$HOME/.local/bin:$PATH\"";

// Each test gets its own TempDir holding home/ and app/. app/ gets a copy of the built
// pellix-invoke plus pellix and kesto scripts that only exit 0; desktop_state later reports app/
// as sidecar_dir.
class InvokeCli : public ::testing::Test {
 protected:
  InvokeCli() {
    fs::create_directories(home());
    fs::create_directories(tmp_ / "app");
    fs::copy_file(fs::path(PELLIX_BIN_DIR) / "pellix-invoke", tmp_ / "app/pellix-invoke");
    for (const char* tool : {"pellix", "kesto"}) {
      testing::write_file(tmp_ / "app" / tool, "#!/bin/sh\nexit 0\n");
      // owner_all gives the owner read, write and execute, so the scripts can be copied and run.
      fs::permissions(tmp_ / "app" / tool, fs::perms::owner_all);
    }
  }

  fs::path home() const { return tmp_ / "home"; }

  struct Outcome {
    int exit_code;
    json answer;
    std::string err;
  };

  // Runs pellix-invoke through the shell with KESTO_HOME, XDG_DATA_HOME and ZDOTDIR removed and
  // HOME, SHELL and PATH fixed. That way paths and the chosen profile (.bashrc for bash) depend
  // only on the temp home. Output goes to files, which are read back after the process ends.
  Outcome invoke(const std::string& arguments) {
    const std::string out = (tmp_ / "stdout").string(), err = (tmp_ / "stderr").string();
    // Paths are single-quoted, but arguments are spliced in bare so that "--after-launch
    // desktop_state" splits into two words.
    const std::string command = "env -u KESTO_HOME -u XDG_DATA_HOME -u ZDOTDIR HOME='" +
                                home().string() + "' SHELL=/bin/bash PATH=/usr/bin:/bin '" +
                                (tmp_ / "app/pellix-invoke").string() + "' " + arguments + " >'" +
                                out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    const std::string text = testing::read_file(out);
    // A process killed by a signal gives -1. With allow_exceptions=false, empty or non-JSON stdout
    // parses to a discarded value instead of throwing, so the usage-error case still returns an
    // Outcome.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            json::parse(text, nullptr, /*allow_exceptions=*/false), testing::read_file(err)};
  }

  testing::TempDir tmp_;
};

// One round trip: install, read the state, install again, uninstall, then read the state again.
TEST_F(InvokeCli, LinksRelinksAndTakesItAllBack) {
  const fs::path bin = home() / ".local/bin";
  const fs::path bashrc = home() / ".bashrc";

  Outcome linked = invoke("install_cli");
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(linked.answer["state"], "linked");
  EXPECT_EQ(linked.answer["files"],
            json::array({(bin / "pellix").string(), (bin / "kesto").string()}));
  EXPECT_EQ(linked.answer["profile"], bashrc.string());
  EXPECT_EQ(testing::read_file(bashrc), kLine + "\n");
  // The link points into a versioned copy under .local/share/pellix/bin, not into app/, so
  // installing copies the tools before linking them.
  EXPECT_EQ(fs::read_symlink(bin / "kesto"), home() / ".local/share/pellix/bin/2.1.5/kesto");

  Outcome state = invoke("desktop_state");
  ASSERT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.answer["cli_links_present"], true);
  EXPECT_EQ(state.answer["sidecar_dir"], (tmp_ / "app").string());
  EXPECT_EQ(state.answer["bin_dir"], (home() / ".local/share/pellix/bin/2.1.5").string());

  Outcome again = invoke("install_cli");
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.answer["state"], "already");
  EXPECT_EQ(testing::read_file(bashrc), kLine + "\n");

  Outcome removed = invoke("uninstall_cli");
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  // uninstall_cli answers with an array of removed paths, pellix first. ASSERT_GE keeps the
  // indexing below in range.
  ASSERT_GE(removed.answer.size(), 2u);
  EXPECT_EQ(removed.answer[0], (bin / "pellix").string());
  EXPECT_EQ(removed.answer[1], (bin / "kesto").string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "pellix")));
  // .bashrc was created by the install, so undoing it removes the file rather than leaving it
  // empty.
  EXPECT_FALSE(fs::exists(bashrc)) << "it did not exist before the link";

  Outcome after = invoke("desktop_state");
  ASSERT_EQ(after.exit_code, 0);
  EXPECT_EQ(after.answer["cli_links_present"], false);
  // Each invoke is a separate process, so the in-memory install state starts over as "pending".
  EXPECT_EQ(after.answer["cli_install"]["state"], "pending") << "a fresh process";
}

// --after-launch runs launch maintenance before the command. With no agent program present, the
// state is opted_out and there is no reapply.
TEST_F(InvokeCli, AfterLaunchRunsLaunchMaintenanceFirst) {
  Outcome opted_out = invoke("--after-launch desktop_state");
  ASSERT_EQ(opted_out.exit_code, 0) << opted_out.err;
  EXPECT_EQ(opted_out.answer["cli_install"]["state"], "opted_out");
  EXPECT_FALSE(opted_out.answer["cli_install"].contains("reapply"));

  // An empty file with an agent program's name in ~/.local/bin is enough to be found.
  testing::write_file(home() / ".local/bin/claude", "");  // an agent turns linking on by default
  Outcome linked = invoke("--after-launch desktop_state");
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(linked.answer["cli_install"]["state"], "linked");
  EXPECT_EQ(linked.answer["cli_links_present"], true);

  // --after-launch with no command is a usage error: exit 1 and the usage line on stderr.
  Outcome bad = invoke("--after-launch");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "usage: pellix-invoke [--after-launch] COMMAND [JSON-ARGUMENTS]\n");
}

}  // namespace
}  // namespace pellix
