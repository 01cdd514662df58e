/*
 * Runs uninstall_cli, which takes back only what the install's journal recorded: the links, the
 * start-up line, and files and folders listed as created once they are empty, leaving the version
 * copies for other code to prune. LockedFolder makes the link folder refuse changes so removal
 * errors can be forced. Each test installs first, then alters the disk or settings before
 * uninstalling, and checks what is removed, kept, reported, and left in the journal and "created"
 * lists.
 */
#include "cli_install/remove_links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli_home.h"
#include "cli_install/link_tools.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::string kLine = "export PATH=\"$HOME/.local/bin:$PATH\"";

// Makes a folder refuse every change, even to root (the immutable flag), or, without the right
// to set that flag, through its permissions. Undone on destruction.
class LockedFolder {
 public:
  // Tries the immutable flag first, which stops even root; otherwise only a non-root user gets
  // read-and-enter permissions, since root would ignore them, and if neither applies locked() is
  // false.
  explicit LockedFolder(const fs::path& folder) : folder_(folder) {
    if (set_immutable(true)) {
      how_ = How::Immutable;
    } else if (::geteuid() != 0) {
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      how_ = How::Permissions;
    }
  }
  // Undoes whichever lock was used so the fixture can delete the folder afterwards.
  ~LockedFolder() {
    if (how_ == How::Immutable) set_immutable(false);
    if (how_ == How::Permissions) fs::permissions(folder_, fs::perms::owner_all);
  }
  bool locked() const { return how_ != How::None; }

 private:
  enum class How { None, Immutable, Permissions };
  bool set_immutable(bool on) {
    // Reads the inode flags, sets or clears FS_IMMUTABLE_FL and writes them back; setting that
    // flag needs special privilege, so for ordinary users the write fails and false is returned.
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path folder_;
  How how_ = How::None;
};

class RemoveLinks : public testing::CliHome {
 protected:
  void install() {
    Result<ordered_json> answer = install_cli(state_, activity_, context());
    ASSERT_TRUE(answer.ok()) << answer.error();
  }
  Result<ordered_json> uninstall() { return uninstall_cli(state_, activity_, context()); }
};

// A start-up file with CR LF and no final line end gets a newline before the added line, and
// uninstall restores the original bytes exactly; other-tool predates the install and stays.
TEST_F(RemoveLinks, TakesBackExactlyWhatTheLinkPlanPutInPlace) {
  testing::write_file(bashrc(), "alias a=b\r\nexport X=1");  // CR LF, no final line end
  testing::write_file(local_bin() / "other-tool", "keep");
  install();
  ASSERT_EQ(testing::read_file(bashrc()), "alias a=b\r\nexport X=1\n" + kLine + "\n");

  Result<ordered_json> removed = uninstall();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed,
            json::array({(local_bin() / "pellix").string(), (local_bin() / "kesto").string()}));
  EXPECT_EQ(testing::read_file(bashrc()), "alias a=b\r\nexport X=1");
  EXPECT_EQ(testing::read_file(local_bin() / "other-tool"), "keep");
  EXPECT_TRUE(fs::is_regular_file(version_dir() / "pellix")) << "copies are pruned elsewhere";
  EXPECT_EQ(journal_kinds(), std::vector<std::string>{"copy"});
  // Only the folders that lead to the copies stay recorded.
  EXPECT_EQ(settings()["created"],
            json::array({(home() / ".local/share").string(),
                         (home() / ".local/share/pellix").string(), copies().string()}));
  // Uninstall turns automatic linking off, so the report becomes opted_out with the manual-link
  // note and the link folder as dir.
  EXPECT_EQ(settings()["autoLinkCli"], false);
  const InstallReport report = state_.report();
  EXPECT_EQ(link_state_word(report.state), "opted_out");
  EXPECT_EQ(report.note, "Automatic linking is turned off; use \"Link into " +
                             local_bin().string() + "\" to link manually.");
  EXPECT_EQ(report.dir, local_bin().string());
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(activity_.snapshot().in_flight, 0u);

  // Nothing left: an empty answer, and a journal of copies alone is not rewritten.
  const std::string before = testing::read_file(home() / ".config/pellix/desktop.json");
  Result<ordered_json> again = uninstall();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, json::array());
  EXPECT_EQ(testing::read_file(home() / ".config/pellix/desktop.json"), before);
}

TEST_F(RemoveLinks, FoldersAndFilesItCreatedGoOnceEmpty) {
  install();
  Result<ordered_json> removed = uninstall();
  ASSERT_TRUE(removed.ok());
  // The start-up file and the link folder did not exist before.
  EXPECT_EQ(*removed,
            json::array({(local_bin() / "pellix").string(), (local_bin() / "kesto").string(),
                         local_bin().string(), bashrc().string()}));
  EXPECT_FALSE(fs::exists(bashrc()));
  EXPECT_FALSE(fs::exists(local_bin()));
}

// kesto is replaced by a link to another target, so it is foreign: it stays, the link folder stays
// because it is not empty, and skipped names it.
TEST_F(RemoveLinks, ForeignEntriesStayAndAreReported) {
  install();
  fs::remove(local_bin() / "kesto");
  fs::create_symlink("/usr/bin/env", local_bin() / "kesto");
  Result<ordered_json> removed = uninstall();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, json::array({(local_bin() / "pellix").string(), bashrc().string()}));
  EXPECT_EQ(fs::read_symlink(local_bin() / "kesto"), "/usr/bin/env");
  EXPECT_TRUE(fs::is_directory(local_bin())) << "it still holds the foreign link";
  EXPECT_EQ(state_.report().skipped,
            std::vector<std::string>{"kesto: " + (local_bin() / "kesto").string() +
                                     " was not created by Pellix, left alone"});
}

// With the link folder locked both link removals fail; the error joins them with "; " in journal
// order and the journal keeps every entry, yet the start-up file is still removed and autoLinkCli
// turned off.
TEST_F(RemoveLinks, LinksThatCannotBeRemovedKeepTheJournal) {
  install();
  Result<ordered_json> removed = [&] {
    LockedFolder lock(local_bin());
    // The sentinel error is turned into a skip outside the lambda, after the lock has been
    // released.
    if (!lock.locked()) return Result<ordered_json>(fail("skip"));
    return uninstall();
  }();
  if (!removed.ok() && removed.error() == "skip") GTEST_SKIP() << "cannot lock a folder here";
  ASSERT_FALSE(removed.ok());
  const std::string pellix = (local_bin() / "pellix").string();
  EXPECT_EQ(removed.error().rfind("cannot remove " + pellix + ": ", 0), 0u) << removed.error();
  EXPECT_NE(removed.error().find("; cannot remove " + (local_bin() / "kesto").string()),
            std::string::npos);
  EXPECT_EQ(journal_kinds(), (std::vector<std::string>{"copy", "link", "link", "profile"}));
  EXPECT_FALSE(fs::exists(bashrc())) << "the start-up file it created goes all the same";
  EXPECT_EQ(link_state_word(state_.report().state), "opted_out");
  EXPECT_EQ(settings()["autoLinkCli"], false);
}

// The start-up file is replaced by a folder: uninstall fails with the profile read error, the
// links are removed anyway, and the journal is kept whole.
TEST_F(RemoveLinks, AStartUpFileThatCannotBeEditedIsAProblem) {
  testing::write_file(bashrc(), "# mine\n");
  install();
  fs::remove(bashrc());
  fs::create_directories(bashrc() / "in-the-way");
  Result<ordered_json> removed = uninstall();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("shell profile: cannot read " + bashrc().string() + ": ", 0), 0u)
      << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(local_bin() / "pellix"))) << "the links still go";
  EXPECT_EQ(journal_kinds(), (std::vector<std::string>{"copy", "link", "link", "profile"}));
}

TEST_F(RemoveLinks, FoldersStillHoldingCopiesStay) {
  install();
  // created now lists the version folder, which still holds copies, and a path that does not
  // exist; neither survives in the list, and with the link folder and start-up file absent from it
  // only the two links are removed.
  json all = settings();
  all["created"] = json::array({(home() / ".local/share/pellix").string(), copies().string(),
                                version_dir().string(), "/nonexistent/folder"});
  ASSERT_TRUE(save_settings(home(), all).ok());
  Result<ordered_json> removed = uninstall();
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->size(), 2u) << removed->dump();
  EXPECT_TRUE(fs::is_directory(version_dir()));
  EXPECT_EQ(settings()["created"],
            json::array({(home() / ".local/share/pellix").string(), copies().string()}));
}

// A folder in place of the settings file makes the save fail, the answer is that write error
// alone, and the stored report is left as it was.
TEST_F(RemoveLinks, ASettingsFileThatCannotBeSavedIsTheOnlyAnswer) {
  install();
  const InstallReport before = state_.report();
  fs::remove(home() / ".config/pellix/desktop.json");
  fs::create_directories(home() / ".config/pellix/desktop.json/in-the-way");
  Result<ordered_json> removed = uninstall();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("cannot write ", 0), 0u) << removed.error();
  EXPECT_EQ(state_.report().state, before.state) << "the report stays as it was";
}

}  // namespace
}  // namespace pellix
