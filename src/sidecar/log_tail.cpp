#include "sidecar/log_tail.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/file_window.h"
#include "state/host_env.h"

namespace pellix {

namespace {

// Lines end at "\n", which goes together with a "\r" right before it; a final "\n" does not
// start an empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<std::string> tail_log_file(const std::filesystem::path& path, std::uint64_t lines) {
  Result<FileTail> tail = read_file_tail(path, kLogWindowBytes);
  if (!tail) return fail(tail.error());
  if (tail->missing) return std::string();

  const std::string text = decode_utf8_lossy(tail->bytes);
  std::vector<std::string_view> all = split_lines(text);
  // A window that starts inside the file most likely starts inside a line.
  std::size_t first = tail->start > 0 && !all.empty() ? 1 : 0;
  const std::size_t keep = static_cast<std::size_t>(std::min(lines, kLogMaxLines));
  first = std::max(first, all.size() > keep ? all.size() - keep : 0);

  std::string answer;
  for (std::size_t i = first; i < all.size(); ++i) {
    if (i > first) answer += '\n';
    answer += all[i];
  }
  return answer;
}

Result<std::string> log_tail(std::uint64_t lines) {
  return tail_log_file(daemon_log_file(take_host_env()), lines);
}

}  // namespace pellix
