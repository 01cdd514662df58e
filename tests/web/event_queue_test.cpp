#include "web/event_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace pellix {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What one fetch saw, as "channel:message" in order.
std::vector<std::string> texts(const std::vector<QueuedMessage>& batch) {
  std::vector<std::string> out;
  for (const QueuedMessage& queued : batch) out.push_back(queued.channel + ":" + queued.message);
  return out;
}

TEST(EventQueue, NumbersMessagesInArrivalOrderAndAnswersThoseAfterAPosition) {
  EventQueue queue;
  queue.open("a");
  queue.open("b");
  ASSERT_TRUE(queue.push("a", "1"));
  ASSERT_TRUE(queue.push("b", "1"));
  ASSERT_TRUE(queue.push("a", "2"));

  const std::vector<QueuedMessage> all = queue.fetch_after(0, milliseconds(0));
  EXPECT_EQ(texts(all), (std::vector<std::string>{"a:1", "b:1", "a:2"}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].seq, 1u);
  EXPECT_EQ(all[2].seq, 3u);

  EXPECT_EQ(texts(queue.fetch_after(1, milliseconds(0))), (std::vector<std::string>{"b:1", "a:2"}));
  EXPECT_TRUE(queue.fetch_after(3, milliseconds(0)).empty());
  // Fetching takes nothing away: a second page polling from the start sees the same messages.
  EXPECT_EQ(texts(queue.fetch_after(0, milliseconds(0))), texts(all));
}

TEST(EventQueue, ABatchLimitHandsTheRestToTheNextFetch) {
  EventQueue queue(2);
  queue.open("a");
  for (const char* message : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(queue.push("a", message));

  std::vector<std::string> seen;
  std::uint64_t after = 0;
  for (int fetches = 0; fetches < 3; ++fetches) {
    const std::vector<QueuedMessage> batch = queue.fetch_after(after, milliseconds(0));
    ASSERT_FALSE(batch.empty());
    EXPECT_LE(batch.size(), 2u);
    for (const QueuedMessage& queued : batch) seen.push_back(queued.message);
    after = batch.back().seq;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(EventQueue, OnlyOpenChannelsTakeMessagesAndAClosedOneStaysClosed) {
  EventQueue queue;
  EXPECT_FALSE(queue.push("never-opened", "x"));

  queue.open("a");
  queue.open("b");
  ASSERT_TRUE(queue.push("a", "1"));
  ASSERT_TRUE(queue.push("b", "1"));
  queue.close("a");
  EXPECT_EQ(texts(queue.fetch_after(0, milliseconds(0))), (std::vector<std::string>{"b:1"}))
      << "closing drops the channel's waiting messages";
  EXPECT_FALSE(queue.push("a", "2"));
  queue.open("a");  // a run that starts after its page closed the channel
  EXPECT_FALSE(queue.push("a", "3"));
  EXPECT_EQ(queue.waiting(), 1u);

  // Numbers are never reused, so a page's position stays meaningful across a close.
  ASSERT_TRUE(queue.push("b", "2"));
  const std::vector<QueuedMessage> rest = queue.fetch_after(2, milliseconds(0));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].seq, 3u);
}

TEST(EventQueue, AWaitingFetchWakesForAMessageOrForTheShutDown) {
  EventQueue queue;
  queue.open("a");
  auto woken = std::async(std::launch::async, [&] { return queue.fetch_after(0, hours(1)); });
  ASSERT_EQ(woken.wait_for(milliseconds(50)), std::future_status::timeout)
      << "nothing to answer yet";
  ASSERT_TRUE(queue.push("a", "1"));
  ASSERT_EQ(woken.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_EQ(texts(woken.get()), (std::vector<std::string>{"a:1"}));

  auto ended = std::async(std::launch::async, [&] { return queue.fetch_after(1, hours(1)); });
  queue.shut_down();
  ASSERT_EQ(ended.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_TRUE(ended.get().empty());
  EXPECT_TRUE(queue.fetch_after(1, hours(1)).empty()) << "no fetch waits after the shut down";
}

// Many runs send at once while one page polls: every channel's messages arrive once each, in
// the order they were sent.
TEST(EventQueue, ConcurrentSendersReachAPollerInOrderWithoutLossOrRepeat) {
  constexpr int kChannels = 6;
  constexpr int kMessages = 500;
  EventQueue queue(7);  // small batches, so the poller goes round many times
  std::vector<std::shared_ptr<QueueChannel>> channels;
  for (int c = 0; c < kChannels; ++c) {
    queue.open("c" + std::to_string(c));
    channels.push_back(std::make_shared<QueueChannel>(queue, "c" + std::to_string(c)));
  }

  std::vector<std::thread> senders;
  for (int c = 0; c < kChannels; ++c) {
    senders.emplace_back([&, c] {
      for (int i = 0; i < kMessages; ++i) channels[c]->send(std::to_string(i));
    });
  }

  std::map<std::string, std::vector<int>> received;
  std::uint64_t after = 0;
  int total = 0;
  while (total < kChannels * kMessages) {
    const std::vector<QueuedMessage> batch = queue.fetch_after(after, seconds(60));
    ASSERT_FALSE(batch.empty()) << "a message went missing";
    for (const QueuedMessage& queued : batch) {
      ASSERT_GT(queued.seq, after);
      after = queued.seq;
      received[queued.channel].push_back(std::stoi(queued.message));
      ++total;
    }
  }
  for (std::thread& sender : senders) sender.join();

  EXPECT_TRUE(queue.fetch_after(after, milliseconds(0)).empty()) << "more than was sent";
  std::vector<int> expected(kMessages);
  for (int i = 0; i < kMessages; ++i) expected[i] = i;
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kChannels));
  for (const auto& [channel, messages] : received) EXPECT_EQ(messages, expected) << channel;
}

TEST(EventQueue, AChannelSendsUnderItsTokenUntilItIsClosed) {
  EventQueue queue;
  queue.open("web-page-1");
  QueueChannel channel(queue, "web-page-1");
  EXPECT_TRUE(channel.send(R"({"event":"stdout","data":"hi"})"));
  EXPECT_EQ(texts(queue.fetch_after(0, milliseconds(0))),
            (std::vector<std::string>{R"(web-page-1:{"event":"stdout","data":"hi"})"}));
  queue.close("web-page-1");
  EXPECT_FALSE(channel.send(R"({"event":"stdout","data":"late"})"));
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace pellix
