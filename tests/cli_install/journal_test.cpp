/*
 * Tests the journal that lives in the settings file .config/pellix/desktop.json under the given
 * home. path_record and path_of_record turn a path into JSON and back. record_journal_entry adds
 * entries to the "journal" list or replaces them, and record_created merges folders into the
 * "created" list. Every change goes through that one settings file, so load_settings reads back
 * what was stored, and keys the journal code does not own must come through a save unchanged.
 */
#include "cli_install/journal.h"

#include <gtest/gtest.h>

#include "state/settings.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

class Journal : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_.path(); }
  fs::path file() const { return tmp_ / ".config/pellix/desktop.json"; }
  testing::TempDir tmp_;
};

TEST(PathRecord, EveryPathComesBackAsItWentIn) {
  EXPECT_EQ(path_record("/home/zoë/.bashrc"), json("/home/zoë/.bashrc"))
      << "text where it is exact";
  // A path that is not valid UTF-8 is stored as an object under "bytes" instead of as text.
  EXPECT_EQ(path_record("/home/caf\xe9"), json({{"bytes", "2f686f6d652f636166e9"}}));
  for (const fs::path path : {"/home/zoë/.bashrc", "/home/caf\xe9/.local", "/\xff\xfe"}) {
    EXPECT_EQ(path_of_record(path_record(path)), path) << path;
  }
  // A number, null, a malformed "bytes" string (odd length, non-digit characters or empty) or an
  // array reads back as nullopt, not as some path.
  for (const json& record : {json(7), json(nullptr), json({{"bytes", "2f6"}}),
                             json({{"bytes", "zz"}}), json({{"bytes", ""}}), json::array({"/a"})}) {
    EXPECT_EQ(path_of_record(record), std::nullopt) << record;
  }
}

TEST_F(Journal, ARecordedEntryReplacesTheOneWithTheSameKindAndPath) {
  const json old_shim = {{"kind", "shim"}, {"path", "C:\\b\\pellix.cmd"}, {"text", "old"}};
  const json new_shim = {{"kind", "shim"}, {"path", "C:\\b\\pellix.cmd"}, {"text", "new"}};
  const json copy = {{"kind", "copy"}, {"path", "C:\\b\\2.1.5"}};
  ASSERT_TRUE(record_journal_entry(home(), old_shim).ok());
  ASSERT_TRUE(record_journal_entry(home(), copy).ok());
  ASSERT_TRUE(record_journal_entry(home(), new_shim).ok());
  // old_shim is dropped and new_shim goes to the end, so a replaced entry moves after the others.
  EXPECT_EQ(load_settings(home())["journal"], json::array({copy, new_shim}));

  // The same entry again leaves the file as it is, byte for byte.
  testing::write_file(file(), load_settings(home()).dump());
  // The file was just rewritten in dump()'s compact form, so an equal byte comparison afterwards
  // shows the duplicate did not change the file.
  const std::string before = testing::read_file(file());
  ASSERT_TRUE(record_journal_entry(home(), copy).ok());
  EXPECT_EQ(testing::read_file(file()), before);
}

TEST_F(Journal, AJournalThatIsNotAListStartsAfreshAndOtherKeysStay) {
  // A "journal" that is an object is replaced by a one-entry list, and autoUpdate survives the
  // save.
  testing::write_file(file(), R"({"journal": {"kind": "shim"}, "autoUpdate": false})");
  const json entry = {{"kind", "link"}, {"path", "/h/.local/bin/pellix"}, {"target", "/t"}};
  ASSERT_TRUE(record_journal_entry(home(), entry).ok());
  const json settings = load_settings(home());
  EXPECT_EQ(settings["journal"], json::array({entry}));
  EXPECT_EQ(settings["autoUpdate"], false);
}

TEST_F(Journal, CreatedFoldersAreListedOnceAndNothingIsWrittenForNone) {
  ASSERT_TRUE(record_created(home(), {}).ok());
  EXPECT_FALSE(fs::exists(file())) << "an empty list reads and writes nothing";

  testing::write_file(file(), R"({"created": ["/a", 7, "/b"]})");
  // The non-string 7 is dropped, "/b" is already there and "/c" is given twice, which leaves /a,
  // /b, /c.
  ASSERT_TRUE(record_created(home(), {"/b", "/c", "/c"}).ok());
  EXPECT_EQ(load_settings(home())["created"], json::array({"/a", "/b", "/c"}));
}

TEST_F(Journal, AFailedSaveIsTheSaveError) {
  fs::create_directories(file() / "in-the-way");
  Status recorded = record_journal_entry(home(), {{"kind", "copy"}, {"path", "/x"}});
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().rfind("cannot write " + file().string() + ": ", 0), 0u)
      << recorded.error();
  ASSERT_FALSE(record_created(home(), {"/x"}).ok());
  // The failed save leaves the directory that was in the way untouched.
  EXPECT_TRUE(fs::is_directory(file() / "in-the-way"));
}

}  // namespace
}  // namespace pellix
