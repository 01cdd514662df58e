/*
 * Checks that when TaskPool::spawn cannot start a thread, it returns the system's error, releases
 * the task at once without running it, and still accepts later tasks.
 */
#include "base/task_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "base/thread_start.h"

namespace pellix {
namespace {

TEST(TaskPool, ATaskWithoutAThreadIsRefusedAndThePoolGoesOn) {
  auto held = std::make_shared<int>(0);
  {
    TaskPool pool;
    {
      // The argument 0 lets no thread start while this scope lasts.
      RefuseThreadStarts refuse(0);
      Status spawned = pool.spawn([held] { ++*held; });
      ASSERT_FALSE(spawned.ok());
      EXPECT_EQ(spawned.error(), "Resource temporarily unavailable");
      EXPECT_EQ(held.use_count(), 1) << "the refused task is released at once";
    }
    std::promise<void> ran;
    ASSERT_TRUE(pool.spawn([&ran] { ran.set_value(); }).ok());
    // Waiting for the second task shows the pool still runs work after a refusal.
    ran.get_future().wait();
  }
  EXPECT_EQ(*held, 0) << "the refused task never runs, not even when the pool ends";
}

}  // namespace
}  // namespace pellix
