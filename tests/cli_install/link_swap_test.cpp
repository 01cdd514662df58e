/*
 * Tests put_link_where_seen and remove_own_link. These change a tool's place in bin only if it
 * still holds what an earlier check saw, so anything the user put there in between is left alone.
 * Each case rebuilds tmp/bin, arranges the place, makes one call, then checks the returned bool,
 * what the place holds, and that bin holds exactly the expected entries.
 */
#include "cli_install/link_swap.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

class LinkSwap : public ::testing::Test {
 protected:
  fs::path place() const { return tmp_ / "bin/pellix"; }
  fs::path copy(const std::string& version) const {
    return tmp_ / "share/pellix/bin" / version / "pellix";
  }
  std::vector<std::string> names_in_bin() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_ / "bin")) {
      names.push_back(entry.path().filename());
    }
    return names;
  }
  // What the place holds, as text: "link:{destination}", "file:{content}" or "none".
  std::string at_place() const {
    const fs::file_status status = fs::symlink_status(place());
    if (fs::is_symlink(status)) return "link:" + fs::read_symlink(place()).string();
    if (fs::is_regular_file(status)) return "file:" + testing::read_file(place());
    return "none";
  }
  testing::TempDir tmp_;
};

// Each case: what the check saw, then what is there by the time the link is put in place.
TEST_F(LinkSwap, PutsTheLinkOnlyWhereThePlaceStillHoldsWhatWasSeen) {
  // meanwhile runs before the call and sets up what is really at the place; put is whether the new
  // link went in.
  struct Case {
    const char* what;
    LinkStatus seen;
    std::function<void()> meanwhile;
    bool put;
    std::string after;
  } cases[] = {
      {"empty and still empty", LinkStatus::Absent, [] {}, true, "link:" + copy("2.2.0").string()},
      {"empty, then the user's file", LinkStatus::Absent,
       [&] { testing::write_file(place(), "mine"); }, false, "file:mine"},
      {"empty, then another link", LinkStatus::Absent,
       [&] { fs::create_symlink("/usr/bin/true", place()); }, false, "link:/usr/bin/true"},
      {"ours and still ours", LinkStatus::Own, [&] { fs::create_symlink(copy("2.1.0"), place()); },
       true, "link:" + copy("2.2.0").string()},
      {"ours, then the user's file", LinkStatus::Own, [&] { testing::write_file(place(), "mine"); },
       false, "file:mine"},
      {"ours, then gone", LinkStatus::Own, [] {}, true, "link:" + copy("2.2.0").string()},
      {"foreign", LinkStatus::Foreign, [&] { testing::write_file(place(), "mine"); }, false,
       "file:mine"},
  };
  for (const Case& c : cases) {
    fs::remove_all(tmp_ / "bin");
    fs::create_directories(tmp_ / "bin");
    c.meanwhile();
    // false with ok() means the place was left alone, not that an error occurred.
    Result<bool> put = put_link_where_seen(place(), copy("2.2.0"), c.seen, "pellix");
    ASSERT_TRUE(put.ok()) << c.what << ": " << put.error();
    EXPECT_EQ(*put, c.put) << c.what;
    EXPECT_EQ(at_place(), c.after) << c.what;
    // A single "pellix" entry shows that no other entry was left in bin beside the place.
    EXPECT_EQ(names_in_bin(), std::vector<std::string>{"pellix"}) << c.what;
  }
}

TEST_F(LinkSwap, RemovesOnlyALinkThatIsStillOurs) {
  struct Case {
    const char* what;
    std::function<void()> there;
    bool removed;
    std::string after;
  } cases[] = {
      {"ours", [&] { fs::create_symlink(copy("2.1.0"), place()); }, true, "none"},
      {"gone already", [] {}, true, "none"},
      {"the user's file", [&] { testing::write_file(place(), "mine"); }, false, "file:mine"},
      {"another link", [&] { fs::create_symlink("/usr/bin/true", place()); }, false,
       "link:/usr/bin/true"},
  };
  for (const Case& c : cases) {
    fs::remove_all(tmp_ / "bin");
    fs::create_directories(tmp_ / "bin");
    c.there();
    // The callback decides what counts as ours. An empty place reports true, as if it had been
    // removed.
    Result<bool> removed = remove_own_link(
        place(), [](const fs::path& path) { return symlink_entry_status(path, "pellix"); });
    ASSERT_TRUE(removed.ok()) << c.what << ": " << removed.error();
    EXPECT_EQ(*removed, c.removed) << c.what;
    EXPECT_EQ(at_place(), c.after) << c.what;
    EXPECT_EQ(names_in_bin().size(), c.after == "none" ? 0u : 1u) << c.what;
  }
}

}  // namespace
}  // namespace pellix
