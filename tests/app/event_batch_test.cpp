/*
 * Checks that take_batch removes messages from the front of a queue, in order, stopping at a count
 * or byte limit. It also checks that batch_text joins messages into the text of one JSON array.
 */
#include "app/event_batch.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace pellix {
namespace {

// Builds a queue of count copies of one message, by default a short stdout event.
std::deque<std::string> lines(int count,
                              const std::string& text = R"({"event":"stdout","data":"x"})") {
  return std::deque<std::string>(static_cast<std::size_t>(count), text);
}

TEST(EventBatch, AToolThatPrintsAtOnceReachesThePageInBoundedTurnsInOrder) {
  std::deque<std::string> pending;
  for (int i = 0; i < 100000; ++i) pending.push_back(std::to_string(i));
  // With 2000 messages per batch and 1 MiB of room, the 100000 short numbers hit only the count
  // limit, giving exactly 50 full batches.
  const BatchLimits limits{2000, 1 << 20};
  std::vector<std::size_t> sizes;
  long next = 0;
  while (!pending.empty()) {
    const std::vector<std::string> batch = take_batch(pending, limits);
    sizes.push_back(batch.size());
    for (const std::string& message : batch) ASSERT_EQ(message, std::to_string(next++));
  }
  EXPECT_EQ(next, 100000);
  EXPECT_EQ(sizes.size(), 50u);
  for (std::size_t size : sizes) EXPECT_EQ(size, 2000u);
}

TEST(EventBatch, LimitsByBytesAndLetsAnOversizedMessageGoAlone) {
  struct Case {
    const char* what;
    std::deque<std::string> pending;
    BatchLimits limits;
    std::vector<std::size_t> sizes;  // of each batch, in order
  };
  const std::string big(5000, 'a');
  // Ten 100-byte messages under a 350-byte limit fit three per batch, since a fourth would make
  // 400 bytes, leaving one for the last batch. The 5000-byte message is over 1000 yet is still
  // taken, alone.
  const Case cases[] = {
      {"the byte limit ends a batch", lines(10, std::string(100, 'b')), {100, 350}, {3, 3, 3, 1}},
      {"a message over the limit goes alone", {"s", big, "s"}, {100, 1000}, {1, 1, 1}},
      {"nothing waiting, nothing taken", {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::deque<std::string> pending = c.pending;
    std::vector<std::size_t> sizes;
    // An empty batch ends the loop, so an empty queue records no batches.
    for (std::vector<std::string> batch = take_batch(pending, c.limits); !batch.empty();
         batch = take_batch(pending, c.limits)) {
      sizes.push_back(batch.size());
    }
    EXPECT_EQ(sizes, c.sizes) << c.what;
  }
}

TEST(EventBatch, TheBatchTravelsAsTheTextOfOneJsonArray) {
  // Messages go in verbatim with their escapes untouched, separated by commas.
  EXPECT_EQ(batch_text({R"({"event":"stdout","data":"a \"b\"\n"})", "{}"}),
            R"([{"event":"stdout","data":"a \"b\"\n"},{}])");
  EXPECT_EQ(batch_text({}), "[]");
}

}  // namespace
}  // namespace pellix
