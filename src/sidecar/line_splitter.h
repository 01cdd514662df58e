// Cuts a child's output into lines as it arrives: a line ends at a line feed, or at a carriage
// return that no line feed follows in the data read so far, so progress output that rewrites
// one line yields a piece per rewrite. The ending characters stay on the piece. A line longer
// than the cap is delivered in pieces of at most the cap (its line end aside), each cut where no
// UTF-8 character is split when that can be, so output without line breaks costs linear time
// and bounded memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

inline constexpr std::size_t kMaxLinePiece = 1024 * 1024;

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_piece = kMaxLinePiece);

  // Appends the complete pieces found so far to `pieces`.
  void feed(std::string_view bytes, std::vector<std::string>& pieces);
  // The unfinished rest at the end of the stream, if any.
  void finish(std::vector<std::string>& pieces);

 private:
  std::size_t max_piece_;
  std::string pending_;  // holds no line end: everything up to the last one was delivered
};

}  // namespace pellix
