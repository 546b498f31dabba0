// The estimate of the time left: from the rate of the last minute, and only
// once that rate is steady.
#include "search/time_left.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace fyldra::search {
namespace {

constexpr std::int64_t k_s = 1'000'000'000;
constexpr std::uint64_t k_mb = 1'000'000;

// A run whose bytes done grow by rates[i] bytes in its i-th second, read
// ten times a second as the line is drawn; the estimate at its end.
std::optional<std::uint64_t> estimate_after(
    const std::vector<std::uint64_t>& rates, std::uint64_t bytes_left) {
  RateHistory history;
  std::uint64_t done = 0;
  std::int64_t now = 7 * k_s;  // any clock
  for (const std::uint64_t per_second : rates) {
    for (int tenth = 0; tenth < 10; ++tenth) {
      record_progress(history, now, done);
      done += per_second / 10;
      now += k_s / 10;
    }
  }
  record_progress(history, now, done);
  return seconds_left(history, now, done, bytes_left);
}

std::vector<std::uint64_t> seconds_of(std::size_t seconds, std::uint64_t rate,
                                      std::vector<std::uint64_t> before = {}) {
  before.insert(before.end(), seconds, rate);
  return before;
}

TEST(TimeLeft, FromTheLastMinutesRateOnceSteady) {
  struct Row {
    std::vector<std::uint64_t> rates;
    std::uint64_t left;
    std::optional<std::uint64_t> expected;
    const char* why;
  };
  const Row rows[] = {
      {seconds_of(9, k_mb), 100 * k_mb, std::nullopt, "too early"},
      {seconds_of(10, k_mb), 100 * k_mb, 100, "steady from the start"},
      {seconds_of(600, 0), 100 * k_mb, std::nullopt, "nothing moves"},
      {seconds_of(60, k_mb, seconds_of(120, 10 * k_mb)), 100 * k_mb, 100,
       "the last minute's rate, not the whole run's"},
      {seconds_of(10, 0, seconds_of(50, k_mb)), 100 * k_mb, std::nullopt,
       "stalled in the last ten seconds"},
      {seconds_of(10, 4 * k_mb, seconds_of(50, k_mb)), 100 * k_mb, std::nullopt,
       "much faster in the last ten seconds"},
      {seconds_of(10, 3 * k_mb / 2, seconds_of(50, k_mb)), 120 * k_mb, 111,
       "a little faster: the minute's rate"},
      {seconds_of(60, 1), 366ULL * 24 * 3600, std::nullopt,
       "beyond a year means nothing"},
      {seconds_of(60, k_mb), 0, 0, "nothing left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(estimate_after(row.rates, row.left), row.expected);
  }
}

}  // namespace
}  // namespace fyldra::search
