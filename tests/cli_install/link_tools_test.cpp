/*
 * Runs install_cli, uninstall_cli and link_tools against a throwaway home folder from the CliHome
 * fixture. Each test arranges files, PATH, environment or permissions, runs an install, then
 * checks the JSON answer, the links and copies on disk, the start-up file's exact bytes, and the
 * journal and "created" lists kept in the settings file. Many tests run install twice, or install
 * and then uninstall, because the later call works from what the earlier one recorded in state_
 * and on disk. The later tests cover failure paths: unwritable settings, a capped file size,
 * missing bundled tools, and threads sharing state_ and activity_.
 */
#include "cli_install/link_tools.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <thread>

#include "cli_home.h"
#include "cli_install/remove_links.h"
#include "support/other_user.h"
#include "update/update_policy.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The exact line appended to bashrc(); tests compare whole file contents against it plus a
// newline, so its text must match what the install writes character for character.
const std::string kLine = "export PATH=\"$HOME/.local/bin:$PATH\"";

class LinkTools : public testing::CliHome {
 protected:
  // Uses the fixture's shared state_ and activity_, so the report and in-flight count left by one
  // call are what the next call and the assertions see.
  Result<ordered_json> install() { return install_cli(state_, activity_, context()); }

  // An executable `name` in a folder of its own.
  fs::path foreign_tool(const std::string& folder, const std::string& name) {
    const fs::path file = tmp_ / folder / name;
    testing::write_file(file, "#!/bin/sh\n");
    // owner_all replaces the file's permissions so it is executable, as a tool found on PATH would
    // be.
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
};

// The start-up file is a symlink to a file that does not exist yet: install writes the line into
// the link's target, creating it, and uninstall deletes that created target while the symlink
// itself is kept, still pointing at the same place.
TEST_F(LinkTools, AStartUpFileLinkedToAMissingFileIsAsItWasAfterUninstall) {
  fs::create_directories(home() / "dotfiles");
  fs::create_symlink(home() / "dotfiles/bashrc", bashrc());
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(testing::read_file(home() / "dotfiles/bashrc"), kLine + "\n");
  ASSERT_TRUE(uninstall_cli(state_, activity_, context()).ok());
  // The streamed text is only the message printed when the expectation fails.
  EXPECT_FALSE(fs::exists(home() / "dotfiles/bashrc")) << "the file made for the line stays";
  EXPECT_TRUE(fs::is_symlink(bashrc()));
  EXPECT_EQ(fs::read_symlink(bashrc()), home() / "dotfiles/bashrc");
}

// Fresh home with local_bin() not on PATH; the whole answer is compared as dumped text, so the
// order of keys in the answer matters as much as their values.
TEST_F(LinkTools, FirstLinkMakesCopiesLinksAndTheStartUpLine) {
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  const std::string dir = local_bin().string();
  EXPECT_EQ(answer->dump(), ordered_json({{"state", "linked"},
                                          {"dir", dir},
                                          {"files", {dir + "/pellix", dir + "/kesto"}},
                                          {"skipped", json::array()},
                                          {"on_path", true},
                                          {"note", "Linked into " + dir + "; added to " +
                                                       bashrc().string() + " for new terminals."},
                                          {"profile", bashrc().string()}})
                                .dump());
  // Each link must point at the copy in version_dir(), not at the bundled tool, and that copy must
  // be a regular file.
  for (const char* tool : {"pellix", "kesto"}) {
    EXPECT_EQ(fs::read_symlink(local_bin() / tool), version_dir() / tool);
    EXPECT_TRUE(fs::is_regular_file(version_dir() / tool));
  }
  EXPECT_EQ(testing::read_file(bashrc()), kLine + "\n");
  // One copy step, then one link per tool in pellix, kesto order, then the start-up file edit; the
  // order here is the order the journal keeps.
  EXPECT_EQ(journal_kinds(), (std::vector<std::string>{"copy", "link", "link", "profile"}));
  EXPECT_EQ(settings()["journal"][1], json({{"kind", "link"},
                                            {"path", dir + "/pellix"},
                                            {"target", (version_dir() / "pellix").string()}}));
  // The profile entry keeps the exact text appended, newline included, which is what lets a later
  // uninstall take it back.
  EXPECT_EQ(settings()["journal"][3]["text"], kLine + "\n");
  // Every folder and file this run brought into existence, outermost first, ending with the
  // start-up file; the remove tests check how these entries shrink after an uninstall.
  EXPECT_EQ(settings()["created"],
            json::array({(home() / ".local").string(), (home() / ".local/share").string(),
                         (home() / ".local/share/pellix").string(), copies().string(),
                         version_dir().string(), dir, bashrc().string()}));
  EXPECT_EQ(settings()["autoLinkCli"], true);
  EXPECT_EQ(link_state_word(state_.report().state), "linked");
  // in_flight must be back at zero, so the activity counter is released on success as well as on
  // failure.
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);

  // Nothing changed: already, and the start-up file still holds the line once.
  Result<ordered_json> again = install();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["state"], "already");
  EXPECT_EQ((*again)["files"], json::array());
  EXPECT_EQ((*again)["skipped"], json::array());
  EXPECT_EQ((*again)["on_path"], true);
  EXPECT_EQ((*again)["note"], "pellix and kesto are on PATH from " + dir + ".");
  EXPECT_EQ(testing::read_file(bashrc()), kLine + "\n");
}

TEST_F(LinkTools, WithTheLinkFolderOnPathNoStartUpFileIsTouched) {
  // local_bin() appears after /usr/bin and with a trailing slash, and still counts as on PATH, so
  // no start-up file is needed.
  set_path("/usr/bin:" + local_bin().string() + "/");
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["state"], "linked");
  // profile is null whenever no start-up file was edited, and the note then speaks of PATH instead
  // of naming a file.
  EXPECT_EQ((*answer)["profile"], nullptr);
  EXPECT_EQ((*answer)["note"], "Linked into your user PATH; open a new terminal.");
  EXPECT_FALSE(fs::exists(bashrc()));
  EXPECT_EQ(journal_kinds(), (std::vector<std::string>{"copy", "link", "link"}));
}

// Three setups where the start-up file already gets the line without this run writing it; in each
// the answer must not name a profile or say "added to", and the file's bytes must be unchanged.
TEST_F(LinkTools, TheStartUpFileIsNamedOnlyWhenThisRunEditedIt) {
  struct Case {
    const char* what;
    std::function<void()> before;
    const char* state;
  } cases[] = {
      {"the user's own line", [&] { testing::write_file(bashrc(), kLine + "\n"); }, "linked"},
      {"a second run", [&] { ASSERT_TRUE(install().ok()); }, "already"},
      {"one link relinked",
       [&] {
         ASSERT_TRUE(install().ok());
         // Deleting one link makes the run relink it and report "linked", but the line in the
         // start-up file came from the earlier install, so this run still names no profile.
         fs::remove(local_bin() / "kesto");
       },
       "linked"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty home so links, settings and start-up files from one case
    // cannot leak into the next.
    fs::remove_all(home());
    fs::create_directories(home());
    c.before();
    // Read after the setup, so the comparison below sees only what the install under test changed.
    const std::string before = testing::read_file(bashrc());
    Result<ordered_json> answer = install();
    ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
    EXPECT_EQ((*answer)["state"], c.state) << c.what;
    EXPECT_EQ((*answer)["profile"], nullptr) << c.what;
    EXPECT_EQ((*answer)["note"].get<std::string>().find("added to"), std::string::npos)
        << c.what << ": " << (*answer)["note"];
    EXPECT_EQ(testing::read_file(bashrc()), before) << c.what;
  }
}

// The user's own line, written after a comment, makes on_path true but gets no profile journal
// entry, so uninstall leaves the file exactly as the user wrote it.
TEST_F(LinkTools, ALineTheUserWroteIsUsedButNotRecorded) {
  testing::write_file(bashrc(), "# mine\n" + kLine + "\n");
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["on_path"], true);
  EXPECT_EQ(testing::read_file(bashrc()), "# mine\n" + kLine + "\n");
  EXPECT_EQ(journal_kinds(), (std::vector<std::string>{"copy", "link", "link"}));
  ASSERT_TRUE(uninstall_cli(state_, activity_, context()).ok());
  EXPECT_EQ(testing::read_file(bashrc()), "# mine\n" + kLine + "\n") << "not ours to take back";
}

// A foreign executable named pellix comes first on PATH: only kesto is linked, pellix is reported
// in skipped with the path found, and nothing is made at local_bin()/pellix.
TEST_F(LinkTools, AForeignToolOnPathIsLeftInPlace) {
  const fs::path other = foreign_tool("other/bin", "pellix");
  set_path((tmp_ / "other/bin").string() + ":/usr/bin");
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["state"], "linked");
  EXPECT_EQ((*answer)["files"], json::array({(local_bin() / "kesto").string()}));
  EXPECT_EQ((*answer)["skipped"],
            json::array({"pellix already on PATH at " + other.string() + "; left in place"}));
  // symlink_status is used so that even a dangling link at that path would fail the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local_bin() / "pellix")));
}

// Both tool names are already found on PATH, so the run makes no links, creates no link folder and
// edits no start-up file; the state is "skipped" and on_path false.
TEST_F(LinkTools, BothToolsForeignWritesNothing) {
  foreign_tool("other/bin", "pellix");
  // Reached through a link: the resolved path is the one named.
  const fs::path kesto = foreign_tool("elsewhere", "kesto");
  fs::create_symlink(kesto, tmp_ / "other/bin/kesto");
  set_path((tmp_ / "other/bin").string());
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["state"], "skipped");
  EXPECT_EQ((*answer)["note"], "Existing binaries were left alone; see skipped for details.");
  EXPECT_EQ((*answer)["skipped"][1],
            "kesto already on PATH at " + kesto.string() + "; left in place");
  EXPECT_EQ((*answer)["on_path"], false);
  EXPECT_FALSE(fs::exists(local_bin()));
  EXPECT_FALSE(fs::exists(bashrc()));
}

// After a first install, PATH lists a folder laid out like another copy of the application holding
// kesto, ahead of local_bin(); neither it nor the install's own links count as foreign, so the
// answer is "already" with nothing skipped.
TEST_F(LinkTools, OurOwnLinksAndAnotherCopyOfThisApplicationDoNotStopTheLink) {
  ASSERT_TRUE(install().ok());
  foreign_tool("Pellix.app/Contents/MacOS", "kesto");
  set_path((tmp_ / "Pellix.app/Contents/MacOS").string() + ":" + local_bin().string());
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["state"], "already");
  EXPECT_EQ((*answer)["skipped"], json::array());
}

// A link into an older version folder under copies() counts as the install's own and is re-pointed
// at the current version, while a plain file named kesto is foreign and kept byte for byte.
TEST_F(LinkTools, AnOlderOwnLinkIsReplacedAndAForeignOneLeftAlone) {
  fs::create_directories(local_bin());
  fs::create_symlink(copies() / "2.1.4/pellix", local_bin() / "pellix");
  testing::write_file(local_bin() / "kesto", "#!/bin/sh\n# someone else's\n");
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["state"], "linked");
  EXPECT_EQ((*answer)["files"], json::array({(local_bin() / "pellix").string()}));
  EXPECT_EQ((*answer)["skipped"], json::array({"kesto: " + (local_bin() / "kesto").string() +
                                               " was not written by Pellix, left alone"}));
  EXPECT_EQ(fs::read_symlink(local_bin() / "pellix"), version_dir() / "pellix");
  EXPECT_EQ(testing::read_file(local_bin() / "kesto"), "#!/bin/sh\n# someone else's\n");
}

// A folder where bashrc() should be makes the start-up step fail; the links are still made,
// on_path is false, and the read error is the single entry in skipped.
TEST_F(LinkTools, AFailingStartUpFileStepStillLinks) {
  fs::create_directories(bashrc() / "not-a-file");
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["state"], "linked");
  EXPECT_EQ((*answer)["on_path"], false);
  EXPECT_EQ((*answer)["profile"], nullptr);
  EXPECT_EQ((*answer)["note"], "Linked into " + local_bin().string() +
                                   ", but it could not be added to your user PATH; see skipped.");
  ASSERT_EQ((*answer)["skipped"].size(), 1u);
  // rfind(prefix, 0) == 0 is a starts-with check; the text after the final colon comes from the
  // system and is not pinned.
  EXPECT_EQ((*answer)["skipped"][0].get<std::string>().rfind(
                "shell profile: cannot read " + bashrc().string() + ": ", 0),
            0u);
}

TEST_F(LinkTools, TheProgramFolderOnPathIsAlreadyEnough) {
  // The program folder is written as app()/. to show the PATH entry is matched after normalising;
  // no link folder is made and dir names the program folder.
  set_path(app().string() + "/.:/usr/bin");
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["state"], "already");
  EXPECT_EQ((*answer)["dir"], app().string());
  EXPECT_EQ((*answer)["on_path"], true);
  EXPECT_EQ((*answer)["note"], "pellix and kesto are on PATH from " + app().string() + ".");
  EXPECT_FALSE(fs::exists(local_bin()));
  EXPECT_TRUE(fs::is_regular_file(version_dir() / "kesto")) << "the copies are still kept";

  // From a transient place the folder on PATH does not count: its tools are found like any other.
  LinkContext transient = context();
  transient.transient = true;
  // link_tools is called directly with the transient flag, so the program folder's own pellix is
  // found like any foreign tool and the result is "skipped".
  const InstallReport report = link_tools(transient);
  EXPECT_EQ(link_state_word(report.state), "skipped");
  EXPECT_EQ(report.skipped[0],
            "pellix already on PATH at " + (app() / "pellix").string() + "; left in place");
}

// A folder occupying the settings file's path makes the first settings write fail; the run stops
// before any copy or link, the stored report stays "pending" and the activity counter is released.
TEST_F(LinkTools, AReadOnlySettingsFileStopsBeforeAnythingIsLinked) {
  fs::create_directories(home() / ".config/pellix/desktop.json/in-the-way");
  Result<ordered_json> answer = install();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("cannot write ", 0), 0u) << answer.error();
  EXPECT_FALSE(fs::exists(local_bin()));
  EXPECT_FALSE(fs::exists(version_dir()));
  EXPECT_EQ(link_state_word(state_.report().state), "pending");
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);
}

TEST_F(LinkTools, ASettingsFileTheUserMadeReadOnlyStopsBeforeAnythingIsLinked) {
  const fs::path file = home() / ".config/pellix/desktop.json";
  testing::write_file(file, "{}");
  fs::permissions(file, fs::perms::owner_read);
  // The temporary tree is opened to everyone and handed to an unprivileged user, because root
  // ignores the owner_read permission and the write would not fail.
  fs::permissions(tmp_.path(), fs::perms::all, fs::perm_options::add);
  testing::give_to_unprivileged(tmp_.path());
  std::string why;
  // Returns the callback's string, or nothing with the reason in why; success returns "linked" so
  // an unexpected success shows up as a mismatched error below.
  const std::optional<std::string> error = testing::run_unprivileged(
      [&] {
        Result<ordered_json> answer = install();
        return answer.ok() ? std::string("linked") : answer.error();
      },
      &why);
  ASSERT_TRUE(error.has_value()) << why;
  EXPECT_EQ(*error, "cannot write " + file.string() + ": Permission denied");
  EXPECT_EQ(testing::read_file(file), "{}");
  EXPECT_FALSE(fs::exists(local_bin()));
  EXPECT_FALSE(fs::exists(version_dir()));
}

// However far the disk lets a run get, every link and start-up line on the disk is in the
// journal, so taking the links back finds them.
TEST_F(LinkTools, NothingIsWrittenThatCouldNotBeRecorded) {
  // Each pass runs the install in a child with the file size capped at room bytes, from 100 to
  // 2000 in steps of 100, so the disk stops the run at different points.
  for (rlim_t room = 100; room <= 2000; room += 100) {
    fs::remove_all(home());
    fs::create_directories(home());
    std::string why;
    const std::optional<std::string> outcome = testing::run_in_child(
        [&] {
          // Ignoring SIGXFSZ makes a write past the cap fail with an error instead of killing the
          // child, so install sees an ordinary write failure.
          std::signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{room, room};
          // If the cap cannot be set the child answers "no limit" and the checks below run on an
          // uncapped install.
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
          Result<ordered_json> answer = install();
          return answer.ok() ? (*answer)["state"].get<std::string>() : answer.error();
        },
        &why);
    ASSERT_TRUE(outcome.has_value()) << why;
    // The journal is searched as dumped text, so a link counts as recorded if its full path
    // appears anywhere in it.
    const std::string journal = settings()["journal"].dump();
    for (const char* tool : {"pellix", "kesto"}) {
      if (fs::is_symlink(local_bin() / tool)) {
        EXPECT_NE(journal.find((local_bin() / tool).string()), std::string::npos)
            << "room " << room << ": " << tool << " unrecorded; run said " << *outcome;
      }
    }
    const std::string startup = fs::exists(bashrc()) ? testing::read_file(bashrc()) : "";
    if (startup.find(kLine) != std::string::npos) {
      EXPECT_NE(journal.find("\"profile\""), std::string::npos)
          << "room " << room << ": the start-up line is unrecorded; run said " << *outcome;
    }
    // A capped run that still answered "linked" must have actually made the pellix link.
    if (*outcome == "linked") {
      EXPECT_TRUE(fs::is_symlink(local_bin() / "pellix")) << "room " << room;
    }
  }
}

// Three failures in turn: a folder in place of bundled kesto, a file in place of the link folder,
// and no program folder at all; each answers with the note and stores a failed report.
TEST_F(LinkTools, FailuresAnswerTheNoteAndStoreAFailedReport) {
  fs::remove(app() / "kesto");
  // A folder at the bundled path counts as a missing tool.
  fs::create_directories(app() / "kesto");  // a folder does not count
  Result<ordered_json> missing = install();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "bundled kesto is missing at " + (app() / "kesto").string());
  EXPECT_EQ(state_.report().note, missing.error());
  EXPECT_EQ(link_state_word(state_.report().state), "failed");
  // A real bundled kesto is put back so the next step fails only on the link folder.
  fs::remove(app() / "kesto");
  write_tool("kesto", "#!/bin/sh\n");

  testing::write_file(local_bin(), "a file where the link folder belongs");
  Result<ordered_json> blocked = install();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("cannot create " + local_bin().string() + ": ", 0), 0u);
  // What was created before the failure is still recorded.
  EXPECT_EQ(settings()["created"].size(), 4u);

  LinkContext nowhere = context();
  // With no program folder there is nothing to copy or link from, and link_tools answers "failed"
  // with a fixed note.
  nowhere.program_dir.reset();
  InstallReport lost = link_tools(nowhere);
  EXPECT_EQ(link_state_word(lost.state), "failed");
  EXPECT_EQ(lost.note, "cannot locate the bundled binaries");
}

TEST_F(LinkTools, AutomaticLinkingFollowsTheSettingElseInstalledAgents) {
  // With no stored setting, auto_link_enabled looks for agent programs under the home folder, by
  // names that depend on OsFlavor; an explicit false from set_auto_link wins over any agent found.
  EXPECT_FALSE(auto_link_enabled(home(), OsFlavor::Linux));
  // Never chosen and no agent found: nothing says the user opted out.
  InstallReport unchosen = link_tools(context());
  EXPECT_EQ(link_state_word(unchosen.state), "opted_out");
  EXPECT_EQ(unchosen.note,
            "No AI agent program was found on this machine, so the tools were not "
            "linked on launch; use \"Link into " +
                local_bin().string() + "\" to link them.");

  // An empty file is enough to count as an installed agent; only its name and place are checked.
  testing::write_file(home() / ".cargo/bin/codex", "");
  EXPECT_TRUE(auto_link_enabled(home(), OsFlavor::Linux));
  EXPECT_FALSE(auto_link_enabled(home(), OsFlavor::Windows)) << "Windows looks for codex.exe";
  testing::write_file(home() / "AppData/Roaming/npm/claude.exe", "");
  EXPECT_TRUE(auto_link_enabled(home(), OsFlavor::Windows));
  ASSERT_TRUE(set_auto_link(home(), false).ok());
  EXPECT_FALSE(auto_link_enabled(home(), OsFlavor::Linux));

  // The stored false is obeyed even though agents are present, and no link is made.
  InstallReport report = link_tools(context());
  EXPECT_EQ(link_state_word(report.state), "opted_out");
  EXPECT_EQ(report.note, "Automatic linking is turned off; use \"Link into " +
                             local_bin().string() + "\" to link manually.");
  EXPECT_FALSE(fs::exists(local_bin() / "pellix"));
}

TEST_F(LinkTools, FishGetsAFileOfItsOwnThatGoesAgainWithTheLinks) {
  // With SHELL set to fish, the PATH change goes into a file of its own under .config/fish/conf.d
  // instead of bashrc().
  testing::ScopedEnv fish("SHELL", "/usr/bin/fish");
  fs::create_directories(home() / ".config");
  Result<ordered_json> answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  const fs::path file = home() / ".config/fish/conf.d/pellix.fish";
  EXPECT_EQ((*answer)["profile"], file.string());
  EXPECT_EQ(testing::read_file(file), "fish_add_path -g $HOME/.local/bin\n");

  Result<ordered_json> removed = uninstall_cli(state_, activity_, context());
  ASSERT_TRUE(removed.ok()) << removed.error();
  // Uninstall deletes that file and the fish folders it created, while the settings file under
  // .config/pellix stays.
  EXPECT_FALSE(fs::exists(home() / ".config/fish"));
  EXPECT_TRUE(fs::exists(home() / ".config/pellix/desktop.json"));
}

TEST_F(LinkTools, ConcurrentInstallsUninstallsAndSettingChangesLoseNoKey) {
  std::vector<std::thread> threads;
  // Three install threads and three uninstall threads, each looping four times, race one thread
  // that toggles autoUpdate twelve times and ends on false.
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([this] {
      for (int n = 0; n < 4; ++n) (void)install_cli(state_, activity_, context());
    });
    threads.emplace_back([this] {
      for (int n = 0; n < 4; ++n) (void)uninstall_cli(state_, activity_, context());
    });
  }
  threads.emplace_back([] {
    // ASSERT inside a thread lambda only returns from that lambda; the failure is still recorded
    // by gtest.
    for (int n = 0; n < 12; ++n) ASSERT_TRUE(set_auto_update(n % 2 == 0).ok());
    ASSERT_TRUE(set_auto_update(false).ok());
  });
  for (std::thread& thread : threads) thread.join();

  // The settings file must still parse, keep the final autoUpdate value and a boolean autoLinkCli,
  // and leave no temporary file beside it.
  const std::optional<json> file = read_json_file(home() / ".config/pellix/desktop.json");
  ASSERT_TRUE(file.has_value()) << "desktop.json is valid JSON";
  EXPECT_EQ((*file)["autoUpdate"], false);
  EXPECT_TRUE((*file)["autoLinkCli"].is_boolean());
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);
  for (const auto& entry : fs::directory_iterator(home() / ".config/pellix")) {
    EXPECT_TRUE(entry.path().filename() == "desktop.json" ||
                entry.path().filename() == "desktop.lock")
        << "no temporary file left: " << entry.path();
  }
}

}  // namespace
}  // namespace pellix
