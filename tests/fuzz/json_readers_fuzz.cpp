// libFuzzer target: the readers of JSON the program does not own. The input is written as an
// enrolment record (host.json) and read as a record, as a sign-in configuration and as the
// collector's status answer. None may crash, however deep, long or badly encoded the input;
// the readers agree with each other; what they accept stays within the nesting limit.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "base/utf8.h"
#include "state/host_records.h"
#include "state/json_file.h"
#include "state/sign_in_config.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition) {
  if (!condition) std::abort();
}

// One private folder per run, removed at exit; never destroyed itself, so the removal can still
// name it.
const fs::path* run_folder = nullptr;

void remove_run_folder() {
  std::error_code ignored;
  fs::remove_all(*run_folder, ignored);
}

const fs::path& records_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "pellix-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    run_folder = new fs::path(pattern);
    std::atexit(remove_run_folder);
    fs::create_directories(*run_folder / "agents" / "a");
    return *run_folder / "agents";
  }();
  return dir;
}

void write(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  require(out.good());
}

// Walking a value recurses once per level: the limit is what keeps that bounded.
int depth_of(const nlohmann::ordered_json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool small = size <= pellix::kMaxJsonFileBytes;

  // The collector's answer.
  pellix::JsonFault fault = pellix::JsonFault::None;
  pellix::Result<nlohmann::ordered_json> answer = pellix::parse_ordered_json_text(input, &fault);
  require(answer.ok() == (fault == pellix::JsonFault::None));
  require((fault == pellix::JsonFault::TooDeep) ==
          (pellix::json_nesting_depth(input) > pellix::kMaxJsonNesting));
  if (answer) {
    require(depth_of(*answer) <= pellix::kMaxJsonNesting);
    require(pellix::is_valid_utf8(pellix::dump_compact(*answer)));
  } else {
    require(!answer.error().empty());
  }

  // The same bytes as an enrolment record and as a configuration file.
  const fs::path file = records_dir() / "a" / "host.json";
  write(file, input);
  const std::vector<pellix::HostRecord> records = pellix::scan_host_records(records_dir());
  require(records.size() == 1);
  const pellix::HostRecord& record = records.front();
  const std::optional<nlohmann::json> read = pellix::read_json_file(file);

  require(record.usable() == (read && read->is_object()));
  require(!read || (small && pellix::is_valid_utf8(input) && answer.ok()));
  if (record.usable()) {
    require(record.object() == *read);
    (void)pellix::record_status(record);
  } else {
    require(!record.error().empty());
  }

  const pellix::SignInConfig config =
      pellix::sign_in_config_from(file.string(), read, std::nullopt);
  require(config.logged_in == config.token.has_value());
  require(!config.token || !config.token->empty());
  return 0;
}
