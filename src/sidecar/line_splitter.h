// Cuts a child's output into lines as it arrives: a line ends at a line feed, or at a carriage
// return that no line feed follows in the data read so far, so progress output that rewrites
// one line yields a piece per rewrite. The ending characters stay on the piece.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellix {

class LineSplitter {
 public:
  // Appends the complete pieces found so far to `pieces`.
  void feed(std::string_view bytes, std::vector<std::string>& pieces);
  // The unfinished rest at the end of the stream, if any.
  void finish(std::vector<std::string>& pieces);

 private:
  std::string pending_;
};

}  // namespace pellix
