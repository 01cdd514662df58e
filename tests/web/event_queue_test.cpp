/*
 * Tests the queue that carries run events to pages that poll for them. Channels are opened by
 * name, and every message gets a number from one sequence shared by all channels. A page fetches
 * the messages of its own channels after a position it has already seen, and asking past a message
 * removes it. A fetch can wait for new messages up to a limit. The queue limits how many fetches
 * wait at once, ends a page's earlier fetch when that page asks again, wakes waiting fetches on
 * shut_down and closes the channels of pages that stop asking. QueueChannel sends into the queue
 * under one channel name.
 */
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
  // Formats each message as "channel:message", so a whole batch compares as one list.
  std::vector<std::string> out;
  for (const QueuedMessage& queued : batch) out.push_back(queued.channel + ":" + queued.message);
  return out;
}

std::vector<std::string> texts(const FetchedMessages& fetched) {
  return texts(fetched.messages);
}

// A channel's page is its name up to the last "-", so "web-3f9a-12" belongs to "web-3f9a". A name
// without a dash is its own page.
TEST(EventQueue, ChannelsBelongToThePageTheirTokenNames) {
  EXPECT_EQ(page_of_channel("web-3f9a-7"), "web-3f9a");
  EXPECT_EQ(page_of_channel("web-3f9a-12"), "web-3f9a");
  EXPECT_EQ(page_of_channel("solo"), "solo");
}

TEST(EventQueue, NumbersMessagesInArrivalOrderAndAnswersThoseAfterAPosition) {
  EventQueue queue;
  queue.open("p-a");
  queue.open("p-b");
  queue.open("q-a");
  ASSERT_TRUE(queue.push("p-a", "1"));
  ASSERT_TRUE(queue.push("p-b", "1"));
  ASSERT_TRUE(queue.push("q-a", "1"));
  ASSERT_TRUE(queue.push("p-a", "2"));

  // A wait of 0 answers at once with whatever is already queued.
  const FetchedMessages all = queue.fetch_after("p", 0, milliseconds(0));
  EXPECT_FALSE(all.busy);
  EXPECT_EQ(texts(all), (std::vector<std::string>{"p-a:1", "p-b:1", "p-a:2"}))
      << "a page gets its own channels' messages only";
  ASSERT_EQ(all.messages.size(), 3u);
  EXPECT_EQ(all.messages[0].seq, 1u);
  // The numbers are shared across pages. q-a's message took 3, so p-a's second message is 4.
  EXPECT_EQ(all.messages[2].seq, 4u);
  // Until the page asks past them, its messages stay: a lost answer is asked for again.
  EXPECT_EQ(texts(queue.fetch_after("p", 0, milliseconds(0))), texts(all));
  EXPECT_EQ(texts(queue.fetch_after("q", 0, milliseconds(0))), (std::vector<std::string>{"q-a:1"}));

  // Asking after 1 removes seq 1. That leaves p-b:1, q-a:1 and p-a:2, which is why waiting() is 3.
  EXPECT_EQ(texts(queue.fetch_after("p", 1, milliseconds(0))),
            (std::vector<std::string>{"p-b:1", "p-a:2"}));
  EXPECT_EQ(queue.waiting(), 3u) << "the message the page has is forgotten";
  EXPECT_TRUE(queue.fetch_after("p", 4, milliseconds(0)).messages.empty());
  EXPECT_EQ(queue.waiting(), 1u) << "only the other page's message is left";
}

TEST(EventQueue, ABatchLimitHandsTheRestToTheNextFetch) {
  // With five messages and a batch limit of 2, the three fetches return 2, 2 and 1 messages.
  EventQueue queue({.batch_limit = 2});
  queue.open("p-a");
  for (const char* message : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(queue.push("p-a", message));

  std::vector<std::string> seen;
  std::uint64_t after = 0;
  for (int fetches = 0; fetches < 3; ++fetches) {
    const FetchedMessages batch = queue.fetch_after("p", after, milliseconds(0));
    ASSERT_FALSE(batch.messages.empty());
    EXPECT_LE(batch.messages.size(), 2u);
    for (const QueuedMessage& queued : batch.messages) seen.push_back(queued.message);
    after = batch.messages.back().seq;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(EventQueue, AnAnswerStopsAtItsBytesAndAnOversizedMessageGoesAlone) {
  // Fetches return 2, 1, 1, 1 messages. aaaa and bbbb make 8 bytes, and adding cccc would make 12.
  // cccc cannot be joined by the 50-byte message. That message exceeds the limit alone but is
  // still sent by itself, so a fetch is never left empty. dd comes last.
  EventQueue queue({.batch_limit = 100, .batch_bytes = 10});
  queue.open("p-a");
  for (const std::string& message : {std::string("aaaa"), std::string("bbbb"), std::string("cccc"),
                                     std::string(50, 'x'), std::string("dd")}) {
    ASSERT_TRUE(queue.push("p-a", message));
  }
  std::vector<std::size_t> sizes;
  std::uint64_t after = 0;
  for (FetchedMessages batch = queue.fetch_after("p", after, milliseconds(0));
       !batch.messages.empty(); batch = queue.fetch_after("p", after, milliseconds(0))) {
    sizes.push_back(batch.messages.size());
    after = batch.messages.back().seq;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 1, 1}));
}

TEST(EventQueue, OnlyOpenChannelsTakeMessagesAndAClosedOneStaysClosed) {
  EventQueue queue;
  EXPECT_FALSE(queue.push("p-never-opened", "x"));

  queue.open("p-a");
  queue.open("p-b");
  ASSERT_TRUE(queue.push("p-a", "1"));
  ASSERT_TRUE(queue.push("p-b", "1"));
  queue.close("p-a");
  EXPECT_EQ(texts(queue.fetch_after("p", 0, milliseconds(0))), (std::vector<std::string>{"p-b:1"}))
      << "closing drops the channel's waiting messages";
  EXPECT_FALSE(queue.push("p-a", "2"));
  // Opening a name that was closed again does not reopen it, so pushes to it keep failing.
  queue.open("p-a");  // a run that starts after its page closed the channel
  EXPECT_FALSE(queue.push("p-a", "3"));
  EXPECT_EQ(queue.waiting(), 1u);

  // Numbers are never reused, so a page's position stays meaningful across a close.
  ASSERT_TRUE(queue.push("p-b", "2"));
  // Refused pushes take no number. p-a:1 had 1 and p-b:1 had 2, so p-b:2 gets 3.
  const FetchedMessages rest = queue.fetch_after("p", 2, milliseconds(0));
  ASSERT_EQ(rest.messages.size(), 1u);
  EXPECT_EQ(rest.messages[0].seq, 3u);
}

// A page closed without a word (a tab, a crashed browser) stops asking: after a while its
// channels close and what waited for it is forgotten, while a page that keeps asking keeps its
// own, however long its run takes.
TEST(EventQueue, APageThatStopsAskingLosesItsChannels) {
  auto now = std::chrono::steady_clock::now();
  // The clock reads a captured variable, so the test moves time forward without sleeping.
  EventQueue queue({.page_gone_after = std::chrono::minutes(2)}, [&] { return now; });
  queue.open("gone-1");
  queue.open("live-1");
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(queue.push("gone-1", "line"));
    ASSERT_TRUE(queue.push("live-1", "line"));
  }
  std::uint64_t after = 0;
  // Three steps of 59 s make 177 s, past the two-minute limit for gone, which never asks. live
  // asks every 59 s, which stays under the limit.
  for (int minute = 0; minute < 3; ++minute) {
    now += std::chrono::seconds(59);
    const FetchedMessages fetched = queue.fetch_after("live", after, milliseconds(0));
    if (!fetched.messages.empty()) after = fetched.messages.back().seq;
  }
  EXPECT_FALSE(queue.push("gone-1", "late")) << "the silent page's channel is closed";
  EXPECT_TRUE(queue.push("live-1", "more"));
  EXPECT_EQ(queue.waiting(), 1u) << "only the live page's newest message is left";
  queue.open("gone-2");
  EXPECT_TRUE(queue.push("gone-2", "x")) << "a page that starts a run again asks again";
}

TEST(EventQueue, OnlyAFewFetchesWaitAtOnceAndAPagesNewFetchEndsItsOldOne) {
  // At most two fetches may wait at the same time.
  EventQueue queue({.waiting_fetches = 2});
  queue.open("p-a");
  auto first = std::async(std::launch::async, [&] { return queue.fetch_after("p", 0, hours(1)); });
  auto second = std::async(std::launch::async, [&] { return queue.fetch_after("q", 0, hours(1)); });
  while (queue.fetches_waiting() < 2) std::this_thread::yield();

  // A fetch over the limit returns at once, marked busy, instead of waiting.
  const FetchedMessages third = queue.fetch_after("r", 0, hours(1));
  EXPECT_TRUE(third.busy) << "a third waiting fetch would hold a worker the calls need";
  EXPECT_TRUE(third.messages.empty());

  // The page asks again (a reload, a retried request): the earlier fetch answers, empty.
  auto again = std::async(std::launch::async, [&] { return queue.fetch_after("p", 0, hours(1)); });
  ASSERT_EQ(first.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_TRUE(first.get().messages.empty());
  ASSERT_TRUE(queue.push("p-a", "1"));
  ASSERT_EQ(again.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_EQ(texts(again.get()), (std::vector<std::string>{"p-a:1"}));
  queue.shut_down();
  ASSERT_EQ(second.wait_for(seconds(60)), std::future_status::ready);
  // A fetch ended by shut_down is a normal empty answer, not a busy one.
  EXPECT_FALSE(second.get().busy);
}

TEST(EventQueue, AWaitingFetchWakesForAMessageOrForTheShutDown) {
  EventQueue queue;
  queue.open("p-a");
  auto woken = std::async(std::launch::async, [&] { return queue.fetch_after("p", 0, hours(1)); });
  // Still pending after 50 ms, which shows that the fetch is waiting rather than returning at
  // once.
  ASSERT_EQ(woken.wait_for(milliseconds(50)), std::future_status::timeout)
      << "nothing to answer yet";
  ASSERT_TRUE(queue.push("p-a", "1"));
  ASSERT_EQ(woken.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_EQ(texts(woken.get()), (std::vector<std::string>{"p-a:1"}));

  // Asks after 1 so that the message already seen does not answer at once.
  auto ended = std::async(std::launch::async, [&] { return queue.fetch_after("p", 1, hours(1)); });
  queue.shut_down();
  ASSERT_EQ(ended.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_TRUE(ended.get().messages.empty());
  EXPECT_TRUE(queue.fetch_after("p", 1, hours(1)).messages.empty())
      << "no fetch waits after the shut down";
}

// Many runs send at once while one page polls: every channel's messages arrive once each, in
// the order they were sent.
TEST(EventQueue, ConcurrentSendersReachAPollerInOrderWithoutLossOrRepeat) {
  // 6 channels with 500 messages each make 3000 messages in all.
  constexpr int kChannels = 6;
  constexpr int kMessages = 500;
  EventQueue queue({.batch_limit = 7});  // small batches, so the poller goes round many times
  std::vector<std::shared_ptr<QueueChannel>> channels;
  for (int c = 0; c < kChannels; ++c) {
    queue.open("p-" + std::to_string(c));
    channels.push_back(std::make_shared<QueueChannel>(queue, "p-" + std::to_string(c)));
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
  // Each fetch waits up to 60 s, so an empty batch means nothing arrived in that time and is
  // counted as a loss.
  while (total < kChannels * kMessages) {
    const std::vector<QueuedMessage> batch = queue.fetch_after("p", after, seconds(60)).messages;
    ASSERT_FALSE(batch.empty()) << "a message went missing";
    for (const QueuedMessage& queued : batch) {
      // Numbers rise strictly across batches. Moving after forward also lets the next fetch remove
      // what has been received.
      ASSERT_GT(queued.seq, after);
      after = queued.seq;
      received[queued.channel].push_back(std::stoi(queued.message));
      ++total;
    }
  }
  // The senders are joined only after every message has been received.
  for (std::thread& sender : senders) sender.join();

  EXPECT_TRUE(queue.fetch_after("p", after, milliseconds(0)).messages.empty())
      << "more than was sent";
  std::vector<int> expected(kMessages);
  for (int i = 0; i < kMessages; ++i) expected[i] = i;
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kChannels));
  // Every channel must have received 0 to 499 exactly once each, in the order they were sent.
  for (const auto& [channel, messages] : received) EXPECT_EQ(messages, expected) << channel;
}

TEST(EventQueue, AChannelSendsUnderItsTokenUntilItIsClosed) {
  EventQueue queue;
  queue.open("web-page-1");
  QueueChannel channel(queue, "web-page-1");
  EXPECT_TRUE(channel.send(R"({"event":"stdout","data":"hi"})"));
  EXPECT_EQ(texts(queue.fetch_after("web-page", 0, milliseconds(0))),
            (std::vector<std::string>{R"(web-page-1:{"event":"stdout","data":"hi"})"}));
  queue.close("web-page-1");
  EXPECT_FALSE(channel.send(R"({"event":"stdout","data":"late"})"));
  // Closing dropped the message that had been fetched but not asked past, so nothing is left
  // waiting.
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace pellix
