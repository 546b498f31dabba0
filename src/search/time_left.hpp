// How long the comparison has left: the bytes still to compare at the rate
// of the last minute, once that rate is steady enough to mean something.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace fyldra::search {

// Bytes done at moments at least a second apart, the last minute's.
struct RateHistory {
  struct Sample {
    std::int64_t at_ns = 0;
    std::uint64_t done = 0;
  };
  static constexpr std::size_t k_samples = 64;
  std::array<Sample, k_samples> samples{};
  std::size_t count = 0;      // samples taken, the last k_samples kept
  std::int64_t first_ns = 0;  // when the first was taken
};

// Takes `done`, the bytes done by `now_ns`, into `history` if the last
// sample is a second old or more.
void record_progress(RateHistory& history, std::int64_t now_ns,
                     std::uint64_t done);

// The seconds `bytes_left` take at the rate of the last minute (of what
// the history holds, `done` being the bytes done by `now_ns`), or nothing while that rate means little: in the
// first ten seconds, while nothing moves, or while the rate of the last
// ten seconds is more than twice it or less than half.
std::optional<std::uint64_t> seconds_left(const RateHistory& history,
                                          std::int64_t now_ns,
                                          std::uint64_t done,
                                          std::uint64_t bytes_left);

}  // namespace fyldra::search
