#include "sidecar/line_splitter.h"

namespace pellix {

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& pieces) {
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    if (pending_[end] == '\r' && end + 1 < pending_.size() && pending_[end + 1] == '\n') ++end;
    pieces.emplace_back(pending_, start, end + 1 - start);
    start = end + 1;
  }
  pending_.erase(0, start);
}

void LineSplitter::finish(std::vector<std::string>& pieces) {
  if (!pending_.empty()) pieces.push_back(std::move(pending_));
  pending_.clear();
}

}  // namespace pellix
