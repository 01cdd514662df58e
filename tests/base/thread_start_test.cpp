/*
 * Checks that start_thread, under RefuseThreadStarts, lets a set number of starts through, then
 * returns the system's message without running or keeping the body. Starts work again once the
 * refusal's scope ends.
 */
#include "base/thread_start.h"

#include <gtest/gtest.h>

#include <memory>

namespace pellix {
namespace {

TEST(StartThread, RefusedStartsAnswerTheSystemsReasonAndRunNothing) {
  auto held = std::make_shared<int>(0);
  {
    // The argument 1 lets exactly one start succeed before the rest are refused.
    RefuseThreadStarts refuse(1);
    Result<std::thread> first = start_thread([held] { ++*held; });
    ASSERT_TRUE(first.ok()) << first.error();
    std::move(first).value().join();
    Result<std::thread> second = start_thread([held] { ++*held; });
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Resource temporarily unavailable");
  }
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(held.use_count(), 1) << "the refused body is released";

  Result<std::thread> after = start_thread([held] { ++*held; });
  ASSERT_TRUE(after.ok()) << "starts are no longer refused";
  std::move(after).value().join();
  EXPECT_EQ(*held, 2);
}

}  // namespace
}  // namespace pellix
