/*
 * Tests that read_json_file yields nullopt for content over one MiB, for nesting deeper than 64
 * levels, and for a path that is not a regular file.
 */
#include "state/json_file.h"

#include <gtest/gtest.h>

#include "support/fed_fifo.h"
#include "support/temp_dir.h"

namespace pellix {
namespace {

using testing::TempDir;

constexpr std::size_t kOneMiB = 1024 * 1024;

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ReadJsonFile, ReadsOnlySmallFilesOfModestNesting) {
  // One quote, kOneMiB - 2 letters and one quote make exactly 1,048,576 bytes. The extra space in
  // the next case makes it one byte too many.
  const std::string one_mib = "\"" + std::string(kOneMiB - 2, 'a') + "\"";
  const struct {
    const char* name;
    std::string content;
    bool read;
  } cases[] = {
      {"an object", R"({"token": "t", "apiUrl": "https://api.pellix.dev"})", true},
      {"exactly 1 MiB", one_mib, true},
      {"one byte more", one_mib + " ", false},
      {"64 levels", nested(64), true},
      {"65 levels", nested(65), false},
      {"half a million levels", nested(500'000), false},
      {"brackets inside strings do not nest", "[\"" + std::string(200, '[') + "\"]", true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / "config.json", c.content);
    EXPECT_EQ(read_json_file(dir / "config.json").has_value(), c.read);
  }
}

TEST(ReadJsonFile, APipeInPlaceOfTheFileIsRefusedWithoutWaiting) {
  TempDir dir;
  // The test finishes only if read_json_file refuses the FIFO without blocking on it.
  testing::FedFifo fifo(dir / "desktop.json", R"({"autoUpdate": false})");
  EXPECT_EQ(read_json_file(dir / "desktop.json"), std::nullopt);
}

}  // namespace
}  // namespace pellix
