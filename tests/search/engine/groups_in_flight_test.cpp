// The members of the size groups linked at once, within their budget.
#include "search/engine/groups_in_flight.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace fyldra::search::engine {
namespace {

using namespace std::chrono_literals;

// Groups start together while their members fit; one beyond waits until
// another is done. A group larger than the budget starts once it is the
// first not done, and not before, however few are in flight: two such at
// once would hold twice the budget.
TEST(GroupsInFlight, AGroupBeyondTheBudgetWaitsForRoom) {
  GroupsInFlight in_flight(4, 100);
  in_flight.start(0, 60);
  in_flight.start(1, 40);
  auto third = std::async(std::launch::async, [&] { in_flight.start(2, 30); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  in_flight.finish(1, 40);
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(in_flight.members(), 90U);

  in_flight.finish(0, 60);
  in_flight.finish(2, 30);
  in_flight.start(3, 500);
  EXPECT_EQ(in_flight.members(), 500U);
  in_flight.finish(3, 500);

  GroupsInFlight large(3, 100);
  auto second = std::async(std::launch::async, [&] { large.start(1, 500); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  large.start(0, 10);
  large.finish(0, 10);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(large.members(), 500U);
}

// The output is written in group order, so the groups in flight may wait
// for the first group not yet done: that one starts whatever they hold.
TEST(GroupsInFlight, TheFirstGroupNotDoneAlwaysStarts) {
  GroupsInFlight in_flight(3, 100);
  in_flight.start(1, 90);
  auto first = std::async(std::launch::async, [&] { in_flight.start(0, 50); });
  const bool started = first.wait_for(10s) == std::future_status::ready;
  if (!started) {
    in_flight.finish(1, 90);  // else the test would wait for it for ever
  }
  ASSERT_TRUE(started);
  in_flight.finish(0, 50);
  // Group 1 is now the first not done; group 2 must wait for it.
  auto last = std::async(std::launch::async, [&] { in_flight.start(2, 50); });
  EXPECT_EQ(last.wait_for(100ms), std::future_status::timeout);
  in_flight.finish(1, 90);
  ASSERT_EQ(last.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace fyldra::search::engine
