/*
 * Tests the path helpers that derive configuration, record, log and binary locations from a
 * HostEnv snapshot. They also cover sanitize_version and the live snapshot taken by take_host_env.
 * The helpers are fed a fixed snapshot, so every expected path is a literal.
 */
#include "state/host_env.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Fields are given by position: home, data folder, shell, the optional kesto_home, then os.
HostEnv sample_env(std::string os, std::optional<std::string> kesto_home = std::nullopt) {
  return HostEnv{"/home/ada", "/home/ada/.local/share", "/bin/bash", std::move(kesto_home),
                 std::move(os)};
}

TEST(HostEnv, DerivedPathsFollowTheSnapshot) {
  const HostEnv env = sample_env("linux");
  EXPECT_EQ(config_dir(env), fs::path("/home/ada/.config/pellix"));
  EXPECT_EQ(desktop_settings_file(env), fs::path("/home/ada/.config/pellix/desktop.json"));
  EXPECT_EQ(sign_in_config_file(env), fs::path("/home/ada/.config/pellix/config.json"));
  EXPECT_EQ(host_records_dir(env), fs::path("/home/ada/.config/pellix/kesto/agents"));
  EXPECT_EQ(daemon_log_file(env), fs::path("/home/ada/.config/pellix/kesto/kestod.log"));
  EXPECT_EQ(link_dir(env), fs::path("/home/ada/.local/bin"));
  EXPECT_EQ(version_bin_dir(env), fs::path("/home/ada/.local/share/pellix/bin/2.1.5"));
}

TEST(HostEnv, KestoHomeMovesRecordsAndLogButNotTheConfigDir) {
  // Only the records folder and the daemon log move to the kesto_home path. The config folder
  // stays under home.
  const HostEnv env = sample_env("linux", "/srv/kesto");
  EXPECT_EQ(host_records_dir(env), fs::path("/srv/kesto/agents"));
  EXPECT_EQ(daemon_log_file(env), fs::path("/srv/kesto/kestod.log"));
  EXPECT_EQ(config_dir(env), fs::path("/home/ada/.config/pellix"));
}

TEST(HostEnv, WindowsLinksGoUnderLocalDataWithACapitalP) {
  const HostEnv env = sample_env("windows");
  // On windows only the link folder changes. It moves under the data folder with a capitalised
  // name, while the version folder keeps its lowercase name.
  EXPECT_EQ(link_dir(env), fs::path("/home/ada/.local/share/Pellix/bin"));
  EXPECT_EQ(version_bin_dir(env), fs::path("/home/ada/.local/share/pellix/bin/2.1.5"));
}

TEST(HostEnv, SanitizedVersionComponent) {
  // Slashes, backslashes and spaces become underscores, while dots, "+", "_" and "-" are kept. An
  // empty version, "." and ".." become "unversioned", so the component can never point at the
  // current or the parent folder.
  const std::pair<const char*, const char*> cases[] = {
      {"2.1.5", "2.1.5"},    {"1.0/beta", "1.0_beta"}, {"1.0+build_7-rc", "1.0+build_7-rc"},
      {"..", "unversioned"}, {".", "unversioned"},     {"", "unversioned"},
      {"v 1\\2", "v_1_2"},   {"caf\xC3\xA9", "caf_"},  // one character, one underscore
  };
  for (const auto& [version, component] : cases) {
    EXPECT_EQ(sanitize_version(version), component) << version;
  }
}

// Depends on the real machine: it expects to run on linux, with program_dir resolving to the
// folder that holds the pellix_tests binary.
TEST(HostEnv, SnapshotReadsTheEnvironment) {
  const HostEnv env = take_host_env();
  EXPECT_FALSE(env.home.empty());
  EXPECT_EQ(env.os, "linux");
  ASSERT_TRUE(program_dir().has_value());
  EXPECT_TRUE(fs::exists(*program_dir() / "pellix_tests"));
}

}  // namespace
}  // namespace pellix
