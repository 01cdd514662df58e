/*
 * Checks that apply_test_settings takes the update host, the CA file and the folder of the system
 * install tools from the environment only for a test build, and that an empty variable counts as
 * unset. Each case starts from the same built-in config and reads a fixed map, so the real
 * environment of the test process plays no part.
 */
#include "update/updater_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace pellix {
namespace {

namespace fs = std::filesystem;

using Env = std::map<std::string, std::string>;

// The lambda captures its own copy of the map, so it stays valid after the caller's map is gone. A
// name missing from the map answers nullopt, as an unset variable would.
EnvLookup lookup_in(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

UpdaterConfig built_in() {
  UpdaterConfig config;
  config.endpoint = "https://downloads.pellix.dev/updater/latest.json";
  return config;
}

TEST(UpdaterTestSettings, OnlyATestBuildTakesTheHostCertificatesAndToolsFromTheEnvironment) {
  const Env all = {{"PELLIX_TEST_UPDATE_HOST", "127.0.0.1:4443"},
                   {"PELLIX_TEST_UPDATE_CA", "/tmp/host/cert.pem"},
                   {"PELLIX_TEST_SYSTEM_TOOLS", "/tmp/system"}};
  const SystemInstallTools system;
  struct Case {
    const char* what;
    bool test_build;
    Env env;
    std::string endpoint;
    std::string ca_file;
    fs::path pkexec;
  };
  // In a test build the host replaces only the authority of the endpoint. The scheme stays https
  // and the /updater/latest.json path is kept.
  const Case cases[] = {
      {"a product build ignores every one", false, all,
       "https://downloads.pellix.dev/updater/latest.json", "", system.pkexec},
      {"a test build takes all three", true, all, "https://127.0.0.1:4443/updater/latest.json",
       "/tmp/host/cert.pem", "/tmp/system/pkexec"},
      {"a test build without them keeps the built-in ones",
       true,
       {},
       "https://downloads.pellix.dev/updater/latest.json",
       "",
       system.pkexec},
      {"empty values count as unset",
       true,
       {{"PELLIX_TEST_UPDATE_HOST", ""},
        {"PELLIX_TEST_UPDATE_CA", ""},
        {"PELLIX_TEST_SYSTEM_TOOLS", ""}},
       "https://downloads.pellix.dev/updater/latest.json",
       "",
       system.pkexec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdaterConfig config = built_in();
    apply_test_settings(config, c.test_build, lookup_in(c.env));
    EXPECT_EQ(config.endpoint, c.endpoint);
    EXPECT_EQ(config.ca_file, c.ca_file);
    EXPECT_EQ(config.system_tools.pkexec, c.pkexec);
    // apt_get and dnf must sit in the same folder as pkexec, so the one tools variable moves all
    // three tools together.
    EXPECT_EQ(config.system_tools.apt_get.parent_path(), c.pkexec.parent_path());
    EXPECT_EQ(config.system_tools.dnf.parent_path(), c.pkexec.parent_path());
  }
}

}  // namespace
}  // namespace pellix
