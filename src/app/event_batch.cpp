/*
 * Cuts pending messages into batches and joins a batch into JSON array text.
 */
#include "app/event_batch.h"

namespace pellix {

std::vector<std::string> take_batch(std::deque<std::string>& pending, const BatchLimits& limits) {
  std::vector<std::string> batch;
  std::size_t bytes = 0;
  while (!pending.empty()) {
    const std::size_t size = pending.front().size();
    // The first message always goes in, however large. A later one ends the batch at the message
    // limit, or when it would pass the byte limit: 200 KiB then 100 KiB stop after the first.
    if (!batch.empty() && (batch.size() >= limits.messages || bytes + size > limits.bytes)) break;
    bytes += size;
    batch.push_back(std::move(pending.front()));
    pending.pop_front();
  }
  return batch;
}

std::string batch_text(const std::vector<std::string>& batch) {
  std::size_t size = 2;
  for (const std::string& message : batch) size += message.size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) text += ',';
    text += batch[i];
  }
  text += ']';
  return text;
}

}  // namespace pellix
