/*
 * Tests scan_host_records, which turns each subfolder of an agents folder that holds a host.json
 * into a HostRecord. A record carries either parsed JSON or an error text. Tests also cover the
 * ordering of records, record_status, select_host_record, which picks one record from a scan, and
 * filter_host_record, which trims a record's JSON. The fixture writes each record under a fresh
 * temporary folder and scans that folder.
 */
#include "state/host_records.h"

#include <gtest/gtest.h>

#include "support/fed_fifo.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class HostRecords : public ::testing::Test {
 protected:
  void record(const std::string& name, const std::string& content) {
    // Writes agents/<name>/host.json, so each record sits in its own subfolder.
    write_file(tmp_ / "agents" / name / "host.json", content);
  }
  std::vector<HostRecord> scan() { return scan_host_records(tmp_ / "agents"); }
  std::vector<std::string> names(const std::vector<HostRecord>& records) {
    std::vector<std::string> out;
    for (const HostRecord& r : records) out.push_back(r.name);
    return out;
  }
  TempDir tmp_;
};

// An agents folder that is missing and one that is empty must both give an empty scan. Selecting
// from an empty scan returns nullptr.
TEST_F(HostRecords, MissingOrEmptyFolderGivesNoRecord) {
  EXPECT_TRUE(scan().empty());
  fs::create_directories(tmp_ / "agents");
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(select_host_record(scan()), nullptr);
}

TEST_F(HostRecords, IgnoresPlainFilesAndFoldersWithoutHostJson) {
  write_file(tmp_ / "agents" / "stray.json", "{}");
  fs::create_directories(tmp_ / "agents" / "empty");
  record("real", "{}");
  EXPECT_EQ(names(scan()), std::vector<std::string>{"real"});
}

// In the expected order, a non-string enrolled_at (5) sorts first. "2026-01-01" comes before
// "2026-01-01T10:00" because a prefix sorts before the longer string. The tie on "2026-01-02" is
// broken by name, alpha before zulu. Error entries come last, also by name: array (not an object)
// before broken (not JSON).
TEST_F(HostRecords, OrdersObjectsByEnrolledAtThenNameAndErrorsLast) {
  record("zulu", R"({"enrolled_at":"2026-01-02"})");
  record("broken", "{not json");
  record("alpha", R"({"enrolled_at":"2026-01-02"})");
  record("early", R"({"enrolled_at":"2026-01-01T10:00"})");
  record("prefix", R"({"enrolled_at":"2026-01-01"})");
  record("unset", R"({"enrolled_at":5})");
  record("array", "[]");
  EXPECT_EQ(names(scan()), (std::vector<std::string>{"unset", "prefix", "early", "alpha", "zulu",
                                                     "array", "broken"}));
}

TEST_F(HostRecords, UnusableFilesBecomeErrorEntries) {
  record("array", "[1]");
  record("bad", "{\"a\": }");
  // 65 nested arrays inside the object exceed the 64-level limit.
  record("deep", "{\"a\": " + std::string(65, '[') + std::string(65, ']') + "}");
  // The string alone is one MiB, so the key and quotes push the file past the limit.
  record("large", "{\"a\": \"" + std::string(1024 * 1024, 'x') + "\"}");
  record("latin1", "{\"a\": \"caf\xE9\"}");
  fs::create_directories(tmp_ / "agents" / "folder" / "host.json");
  // Places a FIFO where host.json should be. The scan must refuse it as not a regular file instead
  // of reading from it.
  testing::FedFifo pipe(tmp_ / "agents" / "pipe" / "host.json", R"({"host_enrollment_id": "h"})");
  const std::vector<HostRecord> records = scan();
  const std::string dir = (tmp_ / "agents").string();
  const struct {
    std::string text;
    // When whole is false, only the start of the error is compared, because the parser's own
    // message follows.
    bool whole;  // else the parser's text follows
  } expected[] = {
      {dir + "/array/host.json is not a JSON object", true},
      {dir + "/bad/host.json is not valid JSON: ", false},
      {dir + "/deep/host.json nests deeper than 64 levels, left alone", true},
      {"cannot read " + dir + "/folder/host.json: Is a directory", true},
      {dir + "/large/host.json is larger than 1 MiB, left alone", true},
      {dir + "/latin1/host.json is not UTF-8 text, left alone", true},
      {"cannot read " + dir + "/pipe/host.json: not a regular file", true},
  };
  // The expected list follows the folder names alphabetically, since error entries are ordered by
  // name.
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_FALSE(records[i].usable()) << records[i].name;
    const std::string& error = records[i].error();
    EXPECT_EQ(expected[i].whole ? error : error.substr(0, expected[i].text.size()),
              expected[i].text);
    // Every unusable record counts as NotEnrolled.
    EXPECT_EQ(record_status(records[i]), RecordStatus::NotEnrolled);
  }
}

TEST_F(HostRecords, AFolderThatCannotBeListedIsOneErrorEntry) {
  // Turns agents itself into a file, so listing it fails.
  write_file(tmp_ / "agents", "a file, not a folder");
  const std::vector<HostRecord> records = scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "agents");
  EXPECT_EQ(records[0].path, tmp_ / "agents");
  // Only the "cannot list <path>: " prefix is checked, because the system's reason follows it.
  EXPECT_EQ(records[0].error().rfind("cannot list " + (tmp_ / "agents").string() + ": ", 0), 0u);
}

TEST(RecordStatus, ClassifiesByRevokedThenEnrollmentId) {
  // A record is Revoked only when revoked_at holds a non-null value and host_enrollment_id is
  // present. A present host_enrollment_id makes a record Active even when it is null. A revoked_at
  // without an id stays NotEnrolled.
  const std::pair<json, RecordStatus> cases[] = {
      {json::object(), RecordStatus::NotEnrolled},
      {{{"host_enrollment_id", "h1"}}, RecordStatus::Active},
      {{{"host_enrollment_id", nullptr}}, RecordStatus::Active},
      {{{"host_enrollment_id", "h1"}, {"revoked_at", "2026-02-01"}}, RecordStatus::Revoked},
      {{{"host_enrollment_id", "h1"}, {"revoked_at", nullptr}}, RecordStatus::Active},
      {{{"revoked_at", 3}}, RecordStatus::NotEnrolled},
  };
  for (const auto& [content, status] : cases) {
    EXPECT_EQ(record_status(HostRecord{"a", "/a/host.json", content}), status) << content;
  }
}

// Selection takes the first Active record in scan order, mid with enrolled_at 2026, and passes
// over the earlier revoked one. Once no Active record remains, it falls back to the first record
// of any kind.
TEST_F(HostRecords, SelectionPrefersTheEarliestActiveRecord) {
  record("old-revoked", R"({"enrolled_at":"2025","host_enrollment_id":"a","revoked_at":"x"})");
  record("late", R"({"enrolled_at":"2027","host_enrollment_id":"c"})");
  record("mid", R"({"enrolled_at":"2026","host_enrollment_id":"b"})");
  std::vector<HostRecord> records = scan();
  ASSERT_NE(select_host_record(records), nullptr);
  EXPECT_EQ(select_host_record(records)->name, "mid");

  fs::remove_all(tmp_ / "agents" / "mid");
  fs::remove_all(tmp_ / "agents" / "late");
  records = scan();
  EXPECT_EQ(select_host_record(records)->name, "old-revoked") << "first of any kind";
}

TEST(FilterHostRecord, BundleIsAlwaysReshapedWhenPresent) {
  // bundle is replaced by an object of three null fields whatever its value, even a string or
  // null. revoked_at is kept even when null, and other keys such as local_token are dropped.
  EXPECT_EQ(filter_host_record({{"bundle", "v4"}}).dump(),
            R"({"bundle":{"expires_at":null,"mode":null,"version":null}})");
  EXPECT_EQ(filter_host_record({{"bundle", nullptr}, {"revoked_at", nullptr}}).dump(),
            R"({"bundle":{"expires_at":null,"mode":null,"version":null},"revoked_at":null})");
  EXPECT_EQ(filter_host_record({{"local_token", "t"}, {"other", 1}}), json::object());
}

}  // namespace
}  // namespace pellix
