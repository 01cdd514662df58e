/*
 * Runs remove_local_data, which deletes the installed copies, links, start-up edits, settings
 * folder and the collector's data folder named by KESTO_HOME, and answers with what it removed,
 * what it left and which enrolment still needs revoking. Most tests install first so there is
 * something to remove, then check the order of the removed list, the disk and the stored report.
 * It refuses while any record shows the machine enrolled or cannot be read, and it deletes a
 * KESTO_HOME folder only when may_delete_tree accepts it.
 */
#include "cli_install/local_data_removal.h"

#include <gtest/gtest.h>

#include <functional>

#include "cli_home.h"
#include "cli_install/link_tools.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class RemoveLocalData : public testing::CliHome {
 protected:
  // Shares state_ and activity_ with install below, so the report left by the removal can be read
  // from state_.
  Result<ordered_json> remove() { return remove_local_data(state_, activity_, context()); }
  // ASSERT inside a void helper stops only the helper; the calling test carries on after a
  // failure.
  void install() { ASSERT_TRUE(install_cli(state_, activity_, context()).ok()); }
};

// A record with host_enrollment_id and no revoked_at counts as enrolled; removal refuses and
// touches nothing, not the copies, the links or the record.
TEST_F(RemoveLocalData, RefusesWhileEnrolled) {
  install();
  write_record("a", {{"host_enrollment_id", "h1"}});
  Result<ordered_json> answer = remove();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "this machine is still enrolled; unenroll first");
  EXPECT_TRUE(fs::exists(version_dir() / "pellix"));
  EXPECT_TRUE(fs::is_symlink(local_bin() / "pellix"));
  EXPECT_TRUE(fs::exists(records() / "a/host.json"));
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);
}

// The expected removed list runs: older copies, current copies and their folder, links, link
// folder, start-up file, the collector folder inside .config/pellix, then .config/pellix;
// notes.txt is not the install's, so the 2.1.4 folder is never listed.
TEST_F(RemoveLocalData, RemovesEverythingOnceAndReportsAPendingRevoke) {
  fs::create_directories(home() / ".config/other-app");
  install();
  testing::write_file(copies() / "2.1.4/pellix", "old");
  testing::write_file(copies() / "2.1.4/notes.txt", "not ours");
  write_record("a", {{"revoked_at", "2024-01-01"}});  // revoked, but without an id: passed over
  write_record("b", {{"host_enrollment_id", "h2"}, {"revoked_at", "2024-02-01"}});
  // Of these records the expected pending revoke is b's, with its id also given as agent_key since
  // b has no key of its own.
  write_record("c", {{"host_enrollment_id", "h3"}, {"agent_key", "key-3"}, {"revoked_at", "x"}});

  Result<ordered_json> answer = remove();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["removed"], ordered_json({
                                      (copies() / "2.1.4/pellix").string(),
                                      (version_dir() / "pellix").string(),
                                      (version_dir() / "kesto").string(),
                                      version_dir().string(),
                                      (local_bin() / "pellix").string(),
                                      (local_bin() / "kesto").string(),
                                      // created by the link plan and empty now
                                      local_bin().string(),
                                      bashrc().string(),
                                      (home() / ".config/pellix/kesto").string(),
                                      (home() / ".config/pellix").string(),
                                  }));
  EXPECT_EQ((*answer)["left"], json::array());
  EXPECT_EQ((*answer)["pending_revoke"],
            ordered_json({{"agent_key", "h2"}, {"host_enrollment_id", "h2"}}));

  EXPECT_EQ(testing::read_file(copies() / "2.1.4/notes.txt"), "not ours");
  EXPECT_FALSE(fs::exists(home() / ".config/pellix"));
  EXPECT_FALSE(fs::exists(bashrc()));
  EXPECT_TRUE(fs::is_directory(home() / ".config/other-app"));
  // After removal the report is opted_out with a note saying linking happens again on the next
  // launch.
  const InstallReport report = state_.report();
  EXPECT_EQ(link_state_word(report.state), "opted_out");
  EXPECT_EQ(report.note,
            "Removed. Pellix links the command line tools again the next time it opens.");

  // A second run removes nothing and writes no settings file back, so .config/pellix stays gone.
  Result<ordered_json> again = remove();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->dump(), R"({"removed":[],"left":[],"pending_revoke":null})");
  EXPECT_FALSE(fs::exists(home() / ".config/pellix")) << "a second run writes nothing back";
}

// .config goes only when the settings recorded configDirCreated and it is empty once
// .config/pellix is gone; it is then the last entry removed.
TEST_F(RemoveLocalData, DotConfigGoesOnlyWhenPellixCreatedItAndItIsEmpty) {
  install();  // ~/.config did not exist: the first save recorded configDirCreated
  ASSERT_EQ(settings()["configDirCreated"], true);
  Result<ordered_json> answer = remove();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["removed"].back(), (home() / ".config").string());
  EXPECT_FALSE(fs::exists(home() / ".config"));
}

// Another application's folder keeps .config in place, and it is not mentioned in left either.
TEST_F(RemoveLocalData, DotConfigHoldingOtherFoldersStaysSilently) {
  install();
  fs::create_directories(home() / ".config/other-app");
  Result<ordered_json> answer = remove();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["removed"].back(), (home() / ".config/pellix").string());
  EXPECT_EQ((*answer)["left"], json::array());
  EXPECT_TRUE(fs::is_directory(home() / ".config/other-app"));
}

// KESTO_HOME outside the home folder: the agents folder, log and device key go in that order, then
// the folder itself once empty, and a revoked record there supplies pending_revoke with its own
// agent_key.
TEST_F(RemoveLocalData, AKestoHomeElsewhereLosesTheCollectorsEntriesThenGoesWhenEmpty) {
  const fs::path kesto = tmp_ / "kesto-data";
  testing::ScopedEnv kesto_home("KESTO_HOME", kesto.string());
  testing::write_file(kesto / "kestod.log", "log");
  testing::write_file(kesto / "device.key", "key");
  testing::write_file(kesto / "agents/a/host.json",
                      R"({"host_enrollment_id": "h9", "agent_key": "key-9", "revoked_at": "x"})");
  Result<ordered_json> answer = remove();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(fs::exists(kesto));
  EXPECT_EQ((*answer)["removed"],
            ordered_json::array({(kesto / "agents").string(), (kesto / "kestod.log").string(),
                                 (kesto / "device.key").string(), kesto.string()}));
  EXPECT_EQ((*answer)["pending_revoke"],
            ordered_json({{"agent_key", "key-9"}, {"host_enrollment_id", "h9"}}));
}

// KESTO_HOME points at a folder holding the user's files: only the collector's entries are
// deleted, and the folder is named in left as kept.
TEST_F(RemoveLocalData, AKestoHomeSharedWithOtherFilesKeepsThem) {
  const fs::path documents = home() / "Documents";
  testing::ScopedEnv kesto_home("KESTO_HOME", documents.string());
  testing::write_file(documents / "thesis.txt", "years of work");
  testing::write_file(documents / "drafts/chapter1.txt", "draft");
  testing::write_file(documents / "kestod.log", "log");
  testing::write_file(documents / "agents/a/host.json", R"({"revoked_at": "x"})");
  Result<ordered_json> answer = remove();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(testing::read_file(documents / "thesis.txt"), "years of work");
  EXPECT_EQ(testing::read_file(documents / "drafts/chapter1.txt"), "draft");
  EXPECT_FALSE(fs::exists(documents / "agents"));
  EXPECT_FALSE(fs::exists(documents / "kestod.log"));
  EXPECT_EQ(
      (*answer)["left"],
      json::array({documents.string() + " was kept: it holds files that are not the collector's"}));
}

// Three ways a record can be unreadable; each must make removal refuse with an error naming the
// record, leaving records, copies and links in place.
TEST_F(RemoveLocalData, RefusesWhileARecordCannotBeRead) {
  install();
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string names;
  } cases[] = {
      {"truncated", [&] { testing::write_file(records() / "a/host.json", R"({"host_enr)"); },
       (records() / "a/host.json").string() + " is not valid JSON"},
      {"not an object", [&] { testing::write_file(records() / "a/host.json", "[1]"); },
       (records() / "a/host.json").string() + " is not a JSON object"},
      {"folder that cannot be looked into",
       [&] {
         fs::create_directories(records());
         // A relative link a pointing at a inside records(), so following it loops and host.json
         // cannot be read.
         fs::create_directory_symlink("a", records() / "a");  // a loop
       },
       "cannot read " + (records() / "a/host.json").string()},
  };
  for (const Case& c : cases) {
    // records() is emptied between cases so each damage starts from nothing.
    fs::remove_all(records());
    c.damage();
    Result<ordered_json> answer = remove();
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_TRUE(answer.error().starts_with("cannot tell whether this machine is still enrolled: " +
                                           c.names))
        << c.what << ": " << answer.error();
    // symlink_status so that the looping link still counts as present.
    EXPECT_NE(fs::symlink_status(records() / "a").type(), fs::file_type::not_found) << c.what;
    EXPECT_TRUE(fs::exists(version_dir() / "pellix")) << c.what;
    EXPECT_TRUE(fs::is_symlink(local_bin() / "pellix")) << c.what;
  }
}

TEST_F(RemoveLocalData, AKestoHomeThatIsNotPellixsIsLeftAlone) {
  testing::write_file(home() / "Documents/thesis.txt", "years of work");
  // Root, the home folder with and without a slash, the temporary root, a path that resolves back
  // to home, .config, .local/share and values that are not absolute paths must all be refused.
  const std::string unsafe[] = {
      "/",
      home().string(),
      home().string() + "/",
      tmp_.path().string(),
      (home() / "Documents/..").string(),
      (home() / ".config").string(),
      (home() / ".local/share").string(),
      "kesto",
      "",
  };
  for (const std::string& value : unsafe) {
    testing::ScopedEnv kesto_home("KESTO_HOME", value);
    Result<ordered_json> answer = remove();
    ASSERT_TRUE(answer.ok()) << value;
    EXPECT_EQ((*answer)["left"],
              json::array({value + " was left alone: it is not a folder Pellix owns"}))
        << value;
    EXPECT_EQ(testing::read_file(home() / "Documents/thesis.txt"), "years of work");
  }
  // Reached through a link, the home folder is still the home folder.
  fs::create_directory_symlink(home(), tmp_ / "home-link");
  // may_delete_tree takes the candidate, the home folder and the data folder; the link to home is
  // refused after resolving, while a folder under .config/pellix and an unrelated folder in tmp_
  // are accepted.
  EXPECT_FALSE(may_delete_tree(tmp_ / "home-link", home(), home() / ".local/share"));
  EXPECT_TRUE(may_delete_tree(home() / ".config/pellix/kesto", home(), home() / ".local/share"));
  EXPECT_TRUE(may_delete_tree(tmp_ / "kesto", home(), home() / ".local/share"));
}

}  // namespace
}  // namespace pellix
