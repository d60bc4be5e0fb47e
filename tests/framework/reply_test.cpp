/*
 * Checks that a reply calls its function once, whether it is answered twice through copies,
 * dropped unanswered or answered by several threads at once.
 */
#include "framework/call.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ReplyTest, EveryCallIsAnsweredExactlyOnce) {
  std::vector<fw::Answer> answers;
  {
    fw::Reply reply([&](fw::Answer a) { answers.push_back(std::move(a)); });
    // Copies share one answered state, so the answer through copy makes the later fail() do
    // nothing.
    fw::Reply copy = reply;
    copy.ok(42);
    reply.fail("late");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, 42);
}

TEST(ReplyTest, AReplyDroppedUnansweredFailsTheCall) {
  std::vector<fw::Answer> answers;
  {
    fw::Reply reply([&](fw::Answer a) { answers.push_back(std::move(a)); });
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_FALSE(answers[0].error.empty());
}

TEST(ReplyTest, RacingAnswersFromThreadsDeliverOne) {
  std::atomic<int> delivered{0};
  fw::Reply reply([&](fw::Answer) { ++delivered; });
  std::vector<std::thread> threads;
  // Each thread holds its own copy of the reply.
  for (int i = 0; i < 8; ++i) threads.emplace_back([reply, i] { reply.ok(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
