#include "sidecar/line_splitter.h"

#include <algorithm>

namespace pellix {

namespace {

// The length a UTF-8 lead byte announces; 0 for a byte that starts no character.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where a full piece is cut: before a character whose bytes run past its end, else at its end.
std::size_t cut_point(std::string_view piece) {
  const std::size_t size = piece.size();
  for (std::size_t back = 1; back <= 3 && back < size; ++back) {
    const auto byte = static_cast<unsigned char>(piece[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    return sequence_length(byte) > back ? size - back : size;
  }
  return size;
}

}  // namespace

LineSplitter::LineSplitter(std::size_t max_piece)
    : max_piece_(std::max<std::size_t>(max_piece, 4)) {}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& pieces) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = bytes.find_first_of("\r\n", start);
    const std::size_t text_end = end == std::string_view::npos ? bytes.size() : end;
    // A long run without a line end leaves in pieces of the cap as it fills up; the line end
    // itself is never counted against the cap, nor cut from its line.
    while (pending_.size() + (text_end - start) > max_piece_) {
      const std::size_t room = max_piece_ - pending_.size();
      pending_.append(bytes.substr(start, room));
      start += room;
      const std::size_t cut = cut_point(pending_);
      pieces.emplace_back(pending_, 0, cut);
      pending_.erase(0, cut);
    }
    if (end == std::string_view::npos) {
      pending_.append(bytes.substr(start));
      return;
    }
    std::size_t stop = end + 1;
    if (bytes[end] == '\r' && stop < bytes.size() && bytes[stop] == '\n') ++stop;
    pending_.append(bytes.substr(start, stop - start));
    start = stop;
    pieces.push_back(std::move(pending_));
    pending_.clear();
  }
}

void LineSplitter::finish(std::vector<std::string>& pieces) {
  if (!pending_.empty()) pieces.push_back(std::move(pending_));
  pending_.clear();
}

}  // namespace pellix
