// How the window hands a channel's messages to its page: in batches of bounded size, the next
// only once the page has taken the one before. A tool that prints 100,000 lines at once then
// costs the page many short turns, between which it draws and answers clicks, instead of one
// multi-megabyte script that holds it for seconds.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace pellix {

struct BatchLimits {
  // The most messages one batch carries, and the most bytes of them; a single message larger
  // than that still goes, alone.
  std::size_t messages = 2500;
  std::size_t bytes = 256 * 1024;
};

// Takes the messages of the next batch from the front of `pending`, in order: the first one,
// then as many as fit both limits. Empty only when `pending` is.
std::vector<std::string> take_batch(std::deque<std::string>& pending, const BatchLimits& limits);

// The messages of `batch` as the text of one JSON array, which the page parses in one go: far
// cheaper for a page without a JIT than the same array written as a script for it to read.
std::string batch_text(const std::vector<std::string>& batch);

}  // namespace pellix
