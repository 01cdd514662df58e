/*
 * Checks the page's permission gate. It covers which operation names a page may call through
 * granted_shell_operation and granted_updater_operation, and what check_shell_argument and
 * reveal_fallback_folder accept as each operation's argument. Names must match exactly, and every
 * refused name gets the same message shape naming the refused call. The path cases build real
 * files and symlinks in a temporary home, so link escapes are judged against the disk and not by
 * text alone.
 */
#include "page/permissions.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

TEST(ShellPermissions, OnlyTheGrantedOperationsExist) {
  // The four names a page is granted; each must come back ok.
  for (const char* name : {"open_url", "open_path", "reveal", "restart"}) {
    EXPECT_TRUE(granted_shell_operation(name).ok()) << name;
  }
  for (const char* name :
       {"exit", "spawn", "execute", "kill", "check", "download_and_install", ""}) {
    Result<ShellOperation> refused = granted_shell_operation(name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), "the page is not allowed to call " + std::string(name));
  }
}

TEST(ShellPermissions, UpdaterGrantsExactlyItsFiveOperations) {
  const std::pair<const char*, UpdaterOperation> granted[] = {
      {"updater:check", UpdaterOperation::Check},
      {"updater:download", UpdaterOperation::Download},
      {"updater:install", UpdaterOperation::Install},
      {"updater:download_and_install", UpdaterOperation::DownloadAndInstall},
      {"updater:release", UpdaterOperation::Release},
  };
  for (const auto& [name, operation] : granted) {
    Result<UpdaterOperation> found = granted_updater_operation(name);
    ASSERT_TRUE(found.ok()) << name;
    EXPECT_EQ(*found, operation) << name;
  }
  // Near-misses: a bare name, the bare prefix, wrong case, a trailing space, a longer name sharing
  // the prefix and an extra segment all fail. The lookup must therefore compare whole names
  // exactly, not prefixes or case-folded text.
  for (const char* name :
       {"check", "download", "updater:", "updater:Check", "updater:check ", "updater:checkout",
        "updater:set_endpoint", "updater:restart", "process:restart", "updater:install:x"}) {
    Result<UpdaterOperation> refused = granted_updater_operation(name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), "the page is not allowed to call " + std::string(name));
  }
  // The updater's names are no shell operations.
  EXPECT_FALSE(granted_shell_operation("updater:check").ok());
}

TEST(ShellPermissions, UrlSchemes) {
  // Only web, mail and phone schemes pass, and the scheme is compared without regard to case
  // ("HTTPS" passes). Local files, scripts, the app's own scheme, network shares, bare paths and
  // the empty string are refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://pellix.dev/docs", true},
      {"http://127.0.0.1:5/", true},
      {"HTTPS://pellix.dev", true},
      {"mailto:help@pellix.dev", true},
      {"tel:+15555550100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"pellix://app/index.html", false},
      {"smb://host/share", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(check_shell_argument(ShellOperation::OpenUrl, url, "/home/a").ok(), allowed) << url;
  }
}

TEST(ShellPermissions, PathsOnlyInsideTheConfigFolder) {
  testing::TempDir home;
  const fs::path config = home / ".config/pellix";
  testing::write_file(config / "kesto/kestod.log", "log");
  testing::write_file(home / "secret.txt", "no");
  // Both links sit inside the config folder but lead out of it, one to a file and one to the home
  // folder itself. Only resolving them shows the escape.
  fs::create_symlink(home / "secret.txt", config / "escape.txt");
  fs::create_symlink(home.path(), config / "up");

  // A path passes only if, after ".." and links are resolved, it lies strictly below
  // home/.config/pellix. The folder itself, a sibling whose name merely starts with the same text
  // ("pellixx") and any relative path are refused. desktop.json passes though it does not exist,
  // so a missing final file must not fail the check.
  const std::pair<fs::path, bool> cases[] = {
      {config / "kesto/kestod.log", true},
      {config / "desktop.json", true},  // need not exist yet
      {config / "kesto/../kesto/kestod.log", true},
      {config, false},
      {config / "../pellix-other/x", false},
      {config / "kesto/../../../secret.txt", false},
      {config / "escape.txt", false},
      {config / "up/secret.txt", false},
      {home / ".config/pellixx/a", false},
      {"relative/.config/pellix/a", false},
  };
  for (const auto& [path, allowed] : cases) {
    Status checked = check_shell_argument(ShellOperation::OpenPath, path.string(), home.path());
    EXPECT_EQ(checked.ok(), allowed) << path;
    // A Status tests false when refused. The message names the config folder and quotes the path
    // exactly as it was passed.
    if (!checked) {
      EXPECT_EQ(checked.error(), "Pellix only opens files inside " + config.string() + ", not \"" +
                                     path.string() + "\"");
    }
  }
}

TEST(ShellPermissions, RevealAndRestart) {
  // Reveal takes an absolute path under the given home's config folder even though nothing under
  // "/home/a" exists here. A bare file name is refused, and Restart accepts an empty argument.
  EXPECT_TRUE(check_shell_argument(ShellOperation::Reveal,
                                   "/home/a/.config/pellix/kesto/kestod.log", "/home/a"));
  EXPECT_FALSE(check_shell_argument(ShellOperation::Reveal, "kestod.log", "/home/a"));
  EXPECT_TRUE(check_shell_argument(ShellOperation::Restart, "", "/home/a"));
}

// reveal_fallback_folder gives the canonical folder holding the path. The parent must resolve to a
// real directory, while the final name need not exist. A parent that is a file, a link to a file
// or missing is refused with "cannot reveal <path>: " and a reason.
TEST(ShellPermissions, RevealFallsBackOnlyToAFolder) {
  testing::TempDir tmp;
  testing::write_file(tmp / "logs/kestod.log", "log");
  testing::write_file(tmp / "evil.sh", "#!/bin/sh\n");
  fs::create_directory_symlink(tmp / "logs", tmp / "logs-link");
  fs::create_symlink(tmp / "evil.sh", tmp / "evil-link");
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {tmp / "logs/kestod.log", tmp / "logs"},      {tmp / "logs/not-there-yet.log", tmp / "logs"},
      {tmp / "logs-link/kestod.log", tmp / "logs"}, {tmp / "evil.sh/y", std::nullopt},
      {tmp / "evil-link/y", std::nullopt},          {tmp / "missing/y", std::nullopt},
  };
  for (const auto& [path, folder] : cases) {
    Result<fs::path> found = reveal_fallback_folder(path.string());
    if (folder) {
      ASSERT_TRUE(found.ok()) << path << ": " << found.error();
      // Compared with fs::canonical because the temporary folder may itself lie under a link. For
      // example, logs-link/kestod.log must yield the resolved tmp/logs.
      EXPECT_EQ(*found, fs::canonical(*folder)) << path;
    } else {
      ASSERT_FALSE(found.ok()) << path << " opened " << *found;
      EXPECT_TRUE(found.error().starts_with("cannot reveal " + path.string() + ": "))
          << found.error();
    }
  }
}

}  // namespace
}  // namespace pellix
