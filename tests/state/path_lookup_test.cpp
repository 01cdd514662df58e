/*
 * Tests the PATH helpers. split_path_list splits a list by each OS flavour's rules,
 * find_in_path_list picks the first matching file in list order, and find_on_path applies the same
 * search to this process's PATH.
 */
#include "state/path_lookup.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Writes a shell stub and gives the owner read, write and execute permission.
void make_executable(const fs::path& path) {
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
}

TEST(PathLookup, SplitsByTheFlavoursRules) {
  // Linux splits on ':' and drops empty entries. Windows splits on ';', strips the quotes around
  // an entry, drops empty entries and treats ':' as an ordinary character.
  EXPECT_EQ(split_path_list("/a::/b:", OsFlavor::Linux), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(split_path_list("C:\\x;\"C:\\Program Files\\y\";;", OsFlavor::Windows),
            (std::vector<std::string>{"C:\\x", "C:\\Program Files\\y"}));
  EXPECT_EQ(split_path_list("/a:/b", OsFlavor::Windows), (std::vector<std::string>{"/a:/b"}));
}

TEST(PathLookup, WindowsPrefersExeOverCmdAndSkipsFolders) {
  TempDir tmp;
  fs::create_directories(tmp / "first" / "pellix.exe");  // a folder never counts
  write_file(tmp / "first" / "pellix.cmd", "@echo off\r\n");
  write_file(tmp / "second" / "pellix.cmd", "");
  write_file(tmp / "second" / "pellix.exe", "");
  const std::string list = "\"" + (tmp / "first").string() + "\";" + (tmp / "second").string();
  EXPECT_EQ(find_in_path_list(list, "pellix", OsFlavor::Windows),
            (tmp / "first" / "pellix.cmd").string());

  const std::string second_only = (tmp / "second").string();
  EXPECT_EQ(find_in_path_list(second_only, "pellix", OsFlavor::Windows),
            (tmp / "second" / "pellix.exe").string());
  // Asking for "pellix.exe" finds nothing here, although that file exists.
  EXPECT_EQ(find_in_path_list(second_only, "pellix.exe", OsFlavor::Windows), std::nullopt);
}

TEST(PathLookup, LinuxTakesTheFirstExecutableRegularFileFollowingLinks) {
  TempDir tmp;
  write_file(tmp / "plain" / "claude", "not executable");
  fs::permissions(tmp / "plain" / "claude", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(tmp / "folder" / "claude");
  make_executable(tmp / "real" / "claude");
  fs::create_directories(tmp / "linked");
  fs::create_symlink(tmp / "real" / "claude", tmp / "linked" / "claude");
  fs::create_directories(tmp / "dangling");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling" / "claude");

  std::string list;
  // The order puts the dangling link and the folder ahead of the working link. The trailing ':'
  // leaves an empty entry, which is ignored.
  for (const char* dir : {"dangling", "folder", "linked", "real"})
    list += (tmp / dir).string() + ":";
  // The link path itself is returned, not its target in real, even though real also holds a match.
  EXPECT_EQ(find_in_path_list(list, "claude", OsFlavor::Linux),
            (tmp / "linked" / "claude").string());
  EXPECT_EQ(find_in_path_list(list, "codex", OsFlavor::Linux), std::nullopt);
  // Without any execute bit not even root may run it.
  EXPECT_EQ(find_in_path_list((tmp / "plain").string(), "claude", OsFlavor::Linux), std::nullopt);
}

TEST(PathLookup, UsesThisProcessPath) {
  TempDir tmp;
  make_executable(tmp / "bin" / "stella");
  {
    // ScopedEnv restores PATH when the block ends, so the unset case below starts from a known
    // state.
    testing::ScopedEnv path("PATH", (tmp / "bin").string());
    EXPECT_EQ(find_on_path("stella"), (tmp / "bin" / "stella").string());
  }
  testing::ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_EQ(find_on_path("stella"), std::nullopt);
}

}  // namespace
}  // namespace pellix
