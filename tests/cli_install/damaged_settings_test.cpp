// A desktop.json damaged between install and uninstall is never taken for an empty one.
#include <gtest/gtest.h>

#include <functional>

#include "cli_home.h"
#include "cli_install/link_tools.h"
#include "cli_install/local_data_removal.h"
#include "cli_install/remove_links.h"
#include "update/update_policy.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// This is the PATH line that install adds to .bashrc, and it must survive every refused write.
const std::string kLine = "export PATH=\"$HOME/.local/bin:$PATH\"";

// Declares its own install state and an activity whose exit callback does nothing. These hide the
// fixture's members of the same names.
class DamagedSettings : public testing::CliHome {
 protected:
  fs::path file() const { return home() / ".config/pellix/desktop.json"; }
  CliInstallState state_;
  Activity activity_{[](int) {}};
};

struct Damage {
  const char* name;
  // Builds the damaged bytes from the sound file that install wrote.
  std::function<std::string(const std::string& sound)> make;  // the damaged bytes
  // The reason the error is expected to give inside its parentheses.
  const char* why;
};

// Each damage trips a different check: text that is not JSON, bytes that are not UTF-8, a size
// over 1 MiB, a top level that is not an object, and a journal that is an object instead of a
// list.
const Damage kDamages[] = {
    {"cut short", [](const std::string& sound) { return sound.substr(0, sound.size() / 2); },
     "it is not JSON: "},
    {"garbage", [](const std::string&) { return std::string("\x01\x02garbage"); },
     "it is not JSON: "},
    {"not UTF-8", [](const std::string&) { return std::string("{\"a\": \"caf\xe9\"}"); },
     "it is not UTF-8 text"},
    {"over 1 MiB", [](const std::string& sound) { return sound + std::string(1024 * 1024, ' '); },
     "it is larger than 1 MiB"},
    {"an array", [](const std::string&) { return std::string("[]"); }, "it is not a JSON object"},
    {"a journal that is no list",
     [](const std::string&) { return std::string(R"({"journal": {"kind": "profile"}})"); },
     "its journal is not a list"},
};

TEST_F(DamagedSettings, EveryWriterRefusesNamingTheFileAndChangesNothing) {
  Result<ordered_json> installed = install_cli(state_, activity_, context());
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_TRUE(fs::exists(bashrc())) << installed->dump();
  // The sound bytes are kept so the file can be restored at the end.
  const std::string sound = testing::read_file(file());
  ASSERT_NE(testing::read_file(bashrc()).find(kLine), std::string::npos);

  // Turns any result into its error text, or into nullopt on success.
  const auto error_of = [](const auto& answer) {
    return answer ? std::nullopt : std::optional<std::string>(answer.error());
  };
  const std::pair<const char*, std::function<std::optional<std::string>()>> writers[] = {
      {"uninstall", [&] { return error_of(uninstall_cli(state_, activity_, context())); }},
      {"removal", [&] { return error_of(remove_local_data(state_, activity_, context())); }},
      {"install", [&] { return error_of(install_cli(state_, activity_, context())); }},
      {"the update setting", [&] { return error_of(set_auto_update(false)); }},
  };
  for (const Damage& damage : kDamages) {
    const std::string bytes = damage.make(sound);
    testing::write_file(file(), bytes);
    // All four writers, install and the update setting included, must refuse every damage.
    for (const auto& [writer, run] : writers) {
      SCOPED_TRACE(std::string(damage.name) + ", " + writer);
      const std::optional<std::string> error = run();
      ASSERT_TRUE(error.has_value()) << "answered success";
      // rfind at position 0 checks that the error begins with the file's path and the reason.
      EXPECT_EQ(error->rfind(file().string() + " is damaged (" + damage.why, 0), 0u) << *error;
      EXPECT_TRUE(
          error->ends_with("so Pellix will not change it: fix it or move it away, then "
                           "try again"))
          << *error;
      // The damaged bytes, the PATH line and the link all stay exactly as they were.
      EXPECT_EQ(testing::read_file(file()), bytes) << "the damaged file was changed";
      EXPECT_NE(testing::read_file(bashrc()).find(kLine), std::string::npos);
      EXPECT_TRUE(fs::exists(local_bin() / "pellix"));
    }
  }
  // Once the file is sound again, uninstall takes back everything it recorded.
  testing::write_file(file(), sound);
  ASSERT_TRUE(uninstall_cli(state_, activity_, context()).ok());
  EXPECT_FALSE(fs::exists(bashrc())) << "made for the line, it goes with it";
  EXPECT_FALSE(fs::exists(local_bin() / "pellix"));
}

}  // namespace
}  // namespace pellix
