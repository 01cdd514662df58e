// A temporary user for the CLI installation tests: its own home, shell, PATH and local data,
// and a program folder holding two small tool scripts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "activity/activity.h"
#include "cli_install/install_report.h"
#include "cli_install/link_context.h"
#include "state/json_file.h"
#include "state/settings.h"
#include "support/temp_dir.h"

namespace pellix::testing {

class CliHome : public ::testing::Test {
 protected:
  CliHome() {
    std::filesystem::create_directories(home());
    write_tool("pellix", "#!/bin/sh\nexit 0\n");
    write_tool("kesto", "#!/bin/sh\nexit 0\n");
  }

  std::filesystem::path home() const { return tmp_ / "home"; }
  std::filesystem::path app() const { return tmp_ / "app"; }
  std::filesystem::path local_bin() const { return home() / ".local/bin"; }
  std::filesystem::path copies() const { return home() / ".local/share/pellix/bin"; }
  std::filesystem::path version_dir() const { return copies() / "2.1.5"; }
  std::filesystem::path bashrc() const { return home() / ".bashrc"; }
  std::filesystem::path records() const { return home() / ".config/pellix/kesto/agents"; }

  // A tool file in the program folder (executable).
  void write_tool(const std::string& name, const std::string& content) {
    write_file(app() / name, content);
    std::filesystem::permissions(app() / name, std::filesystem::perms::owner_all);
  }

  // The context of a run from the program folder, with the test's PATH.
  LinkContext context(OsFlavor os = OsFlavor::Linux) const {
    LinkContext context = take_link_context();
    context.os = os;
    context.env.os = std::string(os_name(os));
    context.app_version = "2.1.5";
    context.path_list = path_;
    context.program_dir = app();
    context.transient = false;
    return context;
  }

  void set_path(const std::string& path) { path_ = path; }

  json settings() const { return load_settings(home()); }

  // The `kind`s of the journal in order.
  std::vector<std::string> journal_kinds() const {
    std::vector<std::string> kinds;
    const json all = settings();
    if (all.contains("journal")) {
      for (const json& entry : all["journal"]) kinds.push_back(entry.value("kind", ""));
    }
    return kinds;
  }

  void write_record(const std::string& name, const json& record) {
    write_file(records() / name / "host.json", record.dump());
  }

  TempDir tmp_;
  ScopedEnv home_env_{"HOME", (tmp_ / "home").string()};
  ScopedEnv xdg_env_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv shell_env_{"SHELL", "/bin/bash"};
  ScopedEnv path_env_{"PATH", "/usr/bin:/bin"};
  ScopedEnv kesto_env_{"KESTO_HOME", std::nullopt};
  ScopedEnv zdotdir_env_{"ZDOTDIR", std::nullopt};
  ScopedEnv appdata_env_{"APPDATA", std::nullopt};
  ScopedEnv local_appdata_env_{"LOCALAPPDATA", std::nullopt};
  std::string path_ = "/usr/bin:/bin";
  std::vector<int> exits_;
  Activity activity_{[this](int code) { exits_.push_back(code); }};
  CliInstallState state_;
};

}  // namespace pellix::testing
