// How long the comparison has left, from the rate of the last minute.
#include "search/time_left.hpp"

#include <cmath>

#include "search/tuning.hpp"

namespace fyldra::search {

namespace {

constexpr std::int64_t k_second_ns = 1'000'000'000;
constexpr std::int64_t k_sample_every_ns = k_second_ns;
constexpr double k_longest_s = 365.0 * 24 * 3600;
// The history holds the whole window, a sample a second.
static_assert(RateHistory::k_samples * k_sample_every_ns >
              k_time_left_window_ns + k_sample_every_ns);

const RateHistory::Sample& sample(const RateHistory& history,
                                  std::size_t taken) {
  return history.samples[taken % RateHistory::k_samples];
}

// The oldest sample kept that is at most `span_ns` before `now_ns`, or
// the oldest kept where none is that young.
const RateHistory::Sample& since(const RateHistory& history,
                                 std::int64_t now_ns, std::int64_t span_ns) {
  const std::size_t oldest = history.count > RateHistory::k_samples
                                 ? history.count - RateHistory::k_samples
                                 : 0;
  std::size_t taken = oldest;
  while (taken + 1 < history.count &&
         now_ns - sample(history, taken).at_ns > span_ns) {
    ++taken;
  }
  return sample(history, taken);
}

// Bytes a second from `from` to (now_ns, done); 0 where no time passed.
double rate(const RateHistory::Sample& from, std::int64_t now_ns,
            std::uint64_t done) {
  if (now_ns <= from.at_ns || done < from.done) {
    return 0;
  }
  return static_cast<double>(done - from.done) * k_second_ns /
         static_cast<double>(now_ns - from.at_ns);
}

}  // namespace

void record_progress(RateHistory& history, std::int64_t now_ns,
                     std::uint64_t done) {
  if (history.count > 0 &&
      now_ns - sample(history, history.count - 1).at_ns < k_sample_every_ns) {
    return;
  }
  if (history.count == 0) {
    history.first_ns = now_ns;
  }
  history.samples[history.count % RateHistory::k_samples] = {now_ns, done};
  ++history.count;
}

std::optional<std::uint64_t> seconds_left(const RateHistory& history,
                                          std::int64_t now_ns,
                                          std::uint64_t done,
                                          std::uint64_t bytes_left) {
  if (history.count == 0 || now_ns - history.first_ns < k_time_left_after_ns) {
    return std::nullopt;
  }
  const double minute =
      rate(since(history, now_ns, k_time_left_window_ns), now_ns, done);
  const double recent =
      rate(since(history, now_ns, k_time_left_recent_ns), now_ns, done);
  if (minute <= 0 || recent <= 0 ||
      recent > k_time_left_steady_within * minute ||
      k_time_left_steady_within * recent < minute) {
    return std::nullopt;
  }
  const double seconds = static_cast<double>(bytes_left) / minute;
  // Beyond a year it means nothing, and the cast must not overflow.
  if (seconds > k_longest_s) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(std::llround(seconds));
}

}  // namespace fyldra::search
