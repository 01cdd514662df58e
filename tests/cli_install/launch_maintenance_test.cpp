/*
 * Tests launch_maintenance on a CliHome fixture home that has app tools, a folder of copies per
 * version, host records and settings. One run does several things: it settles the link state,
 * keeps this version's copies in version_dir(), and, when an active record's hook still names an
 * older managed copy, runs the bundled pellix agent enroll under a time limit. It then prunes
 * version folders that no record or journal entry uses. state_.report() returns the outcome as an
 * InstallReport, and the tests inspect its state, note, reapply and skipped fields.
 */
#include "cli_install/launch_maintenance.h"

#include <gtest/gtest.h>

#include "cli_home.h"
#include "cli_install/link_tools.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

class LaunchMaintenance : public testing::CliHome {
 protected:
  // The bundled pellix: notes how `agent enroll` was run, then does `behaviour`.
  void enroll_tool(const std::string& behaviour) {
    // The script appends "arguments|KESTO_BIN_DIR|PELLIX_DESKTOP_SIDECAR" to enroll.log. This lets
    // tests check both the command and its environment, and count how many times it ran.
    write_tool("pellix",
               "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$*\" \"$KESTO_BIN_DIR\" "
               "\"$PELLIX_DESKTOP_SIDECAR\" >> '" +
                   (tmp_ / "enroll.log").string() + "'\n" + behaviour + "\n");
  }
  std::string enroll_log() const {
    // No log file means enroll never ran, which reads as "".
    return fs::exists(tmp_ / "enroll.log") ? testing::read_file(tmp_ / "enroll.log") : "";
  }

  // An older version's copies, as an earlier Pellix left them.
  void old_copies(const std::string& version) {
    testing::write_file(copies() / version / "pellix", "old");
    testing::write_file(copies() / version / "kesto", "old");
  }

  // A hook command that names the quoted pellix in that version's copies folder. Maintenance
  // matches this against older copies.
  std::string hook_for(const std::string& version) const {
    return "\"" + (copies() / version / "pellix").string() + "\" hook --harness claude";
  }
  // An enrolled, unrevoked record whose hook and wrapper_version both point at the given version.
  json active_record(const std::string& version) const {
    return {{"host_enrollment_id", "h1"},
            {"hook_command", hook_for(version)},
            {"wrapper_version", version},
            {"local_token", "secret"}};
  }

  // Runs maintenance once, with a 20 s default limit, and checks that the activity tracker has
  // nothing in flight afterwards.
  InstallReport run(std::chrono::seconds limit = std::chrono::seconds(20)) {
    launch_maintenance(state_, activity_, context(), {limit});
    EXPECT_EQ(activity_.snapshot().in_flight, 0u);
    return state_.report();
  }
};

TEST_F(LaunchMaintenance, OptedOutWithoutEnrolmentKeepsOnlyThisVersionsCopies) {
  old_copies("2.1.4");
  fs::create_directories(copies() / ".staging");
  // A dot-named staging folder and a symlink named like a version both survive pruning.
  fs::create_directory_symlink(copies() / ".staging", copies() / "2.1.3");
  json settings = json::object();
  // The 2.1.4 copy entry goes when its folder is pruned, the link entry elsewhere stays, and the
  // malformed {"kind": 7} entry is dropped. A copy entry for version_dir() is then added after the
  // kept ones.
  settings["journal"] =
      json::array({{{"kind", "copy"}, {"path", (copies() / "2.1.4").string()}},
                   {{"kind", "link"}, {"path", "/elsewhere/pellix"}, {"target", "/t"}},
                   {{"kind", 7}}});
  ASSERT_TRUE(save_settings(home(), settings).ok());

  const InstallReport report = run();
  EXPECT_EQ(link_state_word(report.state), "opted_out");
  EXPECT_EQ(report.note,
            "No AI agent program was found on this machine, so the tools were not "
            "linked on launch; use \"Link into " +
                local_bin().string() + "\" to link them.");
  EXPECT_EQ(report.dir, local_bin().string());
  EXPECT_FALSE(report.reapply.has_value());
  EXPECT_TRUE(report.skipped.empty()) << report.skipped[0];
  EXPECT_FALSE(fs::exists(copies() / "2.1.4"));
  EXPECT_TRUE(fs::is_directory(copies() / ".staging"));
  EXPECT_TRUE(fs::is_symlink(copies() / "2.1.3"));
  // Every tool run gets this folder as KESTO_BIN_DIR, and the first enrolment hooks its copies.
  EXPECT_TRUE(fs::is_regular_file(version_dir() / "pellix"));
  EXPECT_TRUE(fs::is_regular_file(version_dir() / "kesto"));
  EXPECT_EQ(this->settings()["journal"],
            json::array({{{"kind", "link"}, {"path", "/elsewhere/pellix"}, {"target", "/t"}},
                         {{"kind", "copy"}, {"path", version_dir().string()}}}));
  // Opted out with no active record means enroll never runs.
  EXPECT_EQ(enroll_log(), "");
}

TEST_F(LaunchMaintenance, LinkingOnLaunchKeepsTheCopiesTheLinksUse) {
  // With auto-linking on, the links point at version_dir(), so those copies are kept and the
  // profile is .bashrc.
  ASSERT_TRUE(set_auto_link(home(), true).ok());
  const InstallReport report = run();
  EXPECT_EQ(link_state_word(report.state), "linked");
  EXPECT_EQ(report.profile, bashrc().string());
  EXPECT_TRUE(fs::is_regular_file(version_dir() / "pellix"));
  EXPECT_EQ(fs::read_symlink(local_bin() / "kesto"), version_dir() / "kesto");
}

TEST_F(LaunchMaintenance, HooksOfAToolItDoesNotManageAreLeftAlone) {
  enroll_tool("exit 0");
  // A hook in /usr/local/bin is not one of the managed copies, so there is nothing to move and
  // enroll is not run.
  write_record("a", {{"host_enrollment_id", "h1"},
                     {"hook_command", "/usr/local/bin/pellix hook"},
                     {"wrapper_version", "2.1.4"}});
  const InstallReport report = run();
  EXPECT_FALSE(report.reapply.has_value());
  EXPECT_EQ(enroll_log(), "");
}

TEST_F(LaunchMaintenance, MovesTheHooksFromAnOlderCopyAndPrunesIt) {
  old_copies("2.1.4");
  write_record("a", active_record("2.1.4"));
  // A revoked record does not trigger a move: only the active record's hook appears in
  // reapply->from.
  write_record("b", {{"host_enrollment_id", "h2"},
                     {"revoked_at", "2024-01-01"},
                     {"hook_command", hook_for("2.1.3")}});
  // The real tool rewrites the record to run this version's copy.
  testing::write_file(tmp_ / "moved.json", active_record("2.1.5").dump());
  // The script overwrites record a as the real tool would, prints five lines and a line holding
  // only spaces and a CR, then writes "warn" to stderr.
  enroll_tool("cp '" + (tmp_ / "moved.json").string() + "' '" +
              (records() / "a/host.json").string() +
              "'\nfor i in 1 2 3 4 5; do echo \"line $i\"; done\necho '   '\r\necho warn >&2");

  const InstallReport report = run();
  ASSERT_TRUE(report.reapply.has_value());
  EXPECT_TRUE(report.reapply->moved);
  EXPECT_EQ(report.reapply->from, std::vector<std::string>{hook_for("2.1.4")});
  // detail is tail_lines of stdout then stderr: the blank line is dropped, which leaves six
  // non-blank lines.
  EXPECT_EQ(report.reapply->detail, "line 1\nline 2\nline 3\nline 4\nline 5\nwarn");
  EXPECT_EQ(link_state_word(report.state), "opted_out") << "a move changes neither state nor note";
  // One run with arguments "agent enroll", KESTO_BIN_DIR set to version_dir() and
  // PELLIX_DESKTOP_SIDECAR=1.
  EXPECT_EQ(enroll_log(), "agent enroll|" + version_dir().string() + "|1\n");
  EXPECT_FALSE(fs::exists(copies() / "2.1.4")) << "nothing runs it any more";
  EXPECT_TRUE(fs::is_regular_file(version_dir() / "pellix")) << "the record names it now";

  // Up to date now: the next start runs nothing.
  run();
  // The record already names version_dir(), so the second run adds nothing to the log.
  EXPECT_EQ(enroll_log(), "agent enroll|" + version_dir().string() + "|1\n");
}

TEST_F(LaunchMaintenance, AFailedMoveKeepsTheCopyThatWorks) {
  old_copies("2.1.4");
  write_record("a", active_record("2.1.4"));
  // On a non-zero exit, moved is false and detail is "pellix agent enroll exited exit code: 3:"
  // followed by the output's tail. The state becomes failed, and the 2.1.4 copy stays because the
  // record still names it.
  enroll_tool("echo 'enrolling...'\necho 'error: service unreachable' >&2\nexit 3");
  const InstallReport report = run();
  ASSERT_TRUE(report.reapply.has_value());
  EXPECT_FALSE(report.reapply->moved);
  const std::string reason =
      "pellix agent enroll exited exit code: 3:\nenrolling...\nerror: service unreachable";
  EXPECT_EQ(report.reapply->detail, reason);
  EXPECT_EQ(link_state_word(report.state), "failed");
  EXPECT_EQ(report.note,
            "Pellix could not move the hooks and the collector to this version. They run the copy "
            "that was working. " +
                reason);
  EXPECT_TRUE(fs::exists(copies() / "2.1.4/pellix"));
}

TEST_F(LaunchMaintenance, AnEnrolThatHangsIsStoppedAtTheLimit) {
  write_record("a", active_record("2.1.4"));
  // exec makes sleep the process itself. The 1 s limit stops it, and the note tells the user to
  // run this version's pellix by hand.
  enroll_tool("exec sleep 60");
  const InstallReport report = run(std::chrono::seconds(1));
  const std::string tool = (version_dir() / "pellix").string();
  const std::string reason =
      "pellix agent enroll did not finish within 1s and was stopped. The hooks and the collector "
      "may be part way between versions. Run `\"" +
      tool + "\" agent enroll` in a terminal to finish the move.";
  ASSERT_TRUE(report.reapply.has_value());
  EXPECT_EQ(report.reapply->detail, reason);
  EXPECT_EQ(report.note,
            "Pellix could not move the hooks and the collector to this version. " + reason);
  EXPECT_EQ(link_state_word(report.state), "failed");
}

TEST_F(LaunchMaintenance, WithoutAPellixCopyThereIsNothingToMoveFrom) {
  // With no app/pellix, copying into version_dir() fails and is listed in skipped. reapply
  // explains there is nothing to re-apply from; the state is failed while the note stays the
  // no-agent sentence.
  fs::remove(app() / "pellix");
  write_record("a", active_record("2.1.4"));
  const InstallReport report = run();
  EXPECT_EQ(link_state_word(report.state), "failed");
  ASSERT_TRUE(report.reapply.has_value());
  EXPECT_EQ(report.reapply->detail, "The hooks and the collector still run an older copy, and " +
                                        version_dir().string() +
                                        " has no pellix to re-apply from.");
  EXPECT_EQ(report.note,
            "No AI agent program was found on this machine, so the tools were not "
            "linked on launch; use \"Link into " +
                local_bin().string() + "\" to link them.");
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(
      report.skipped[0].rfind(
          "could not keep a copy of the tools in " + version_dir().string() + ": cannot copy ", 0),
      0u)
      << report.skipped[0];
}

TEST_F(LaunchMaintenance, AFolderCountsAsUsedOnlyWhenItsWholeNameIsUsed) {
  // 2.1.4 is a prefix of 2.1.40, so folders must match by whole name. Even a revoked record's
  // daemon argv and hook keep 2.1.40 and 2.1.50 in use, while 2.1.4 goes.
  for (const char* version : {"2.1.4", "2.1.40", "2.1.50"}) old_copies(version);
  write_record("a", {{"host_enrollment_id", "h1"},
                     {"revoked_at", "2024-01-01T00:00:00Z"},
                     {"daemon", {{"argv", {(copies() / "2.1.40/kesto").string(), "daemon"}}}},
                     {"hook_command", (copies() / "2.1.50/pellix").string()}});
  run();
  EXPECT_FALSE(fs::exists(copies() / "2.1.4"));
  EXPECT_TRUE(fs::exists(copies() / "2.1.40/pellix"));
  EXPECT_TRUE(fs::exists(copies() / "2.1.50/pellix"));
}

TEST_F(LaunchMaintenance, ADamagedRecordStopsAllPruning) {
  old_copies("2.1.4");
  // An unreadable record means the used folders cannot be known, so nothing is pruned and no
  // reapply is reported.
  testing::write_file(records() / "broken/host.json", "{not json");
  const InstallReport report = run();
  EXPECT_TRUE(fs::exists(copies() / "2.1.4/pellix"));
  EXPECT_TRUE(fs::exists(version_dir() / "pellix"));
  EXPECT_FALSE(report.reapply.has_value());
}

TEST(TailLines, TheLastSixNonBlankLinesOfBothStreams) {
  EXPECT_EQ(tail_lines("", ""), "");
  EXPECT_EQ(tail_lines("one\r\ntwo\n", "three"), "one\ntwo\nthree");
  EXPECT_EQ(tail_lines("1\n2\n \t\n3\n4\n", "5\n\n6\n7\n"), "2\n3\n4\n5\n6\n7");
  // An invalid byte becomes the Unicode replacement character, and a CR not followed by LF is
  // kept.
  EXPECT_EQ(tail_lines("a\xFF", "b\r"), "a\xEF\xBF\xBD\nb\r") << "only a CR before a LF goes";
}

}  // namespace
}  // namespace pellix
