// Sorting the records of a large group stably on several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "search/tasks.hpp"
#include "search/tuning.hpp"

namespace fyldra::search {

// Sorts `items` by `less` as std::stable_sort does, on up to `threads`
// threads when there are items enough: runs of them sorted a task each,
// then merged two by two, the earlier run first where keys tie.
template <class T, class Less>
void parallel_stable_sort(std::vector<T>& items, Less less,
                          std::size_t threads) {
  const std::size_t count = items.size();
  if (threads < 2 || count < 2 * k_sorted_a_task) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  const std::size_t runs = std::min(threads * 2, count / k_sorted_a_task);
  const auto start = [&](std::size_t run) {
    return static_cast<std::ptrdiff_t>(std::min(run, runs) * count / runs);
  };
  run_tasks_counted(runs, threads, [&](std::size_t run) {
    std::stable_sort(items.begin() + start(run), items.begin() + start(run + 1),
                     less);
  });
  std::vector<T> merged(count);
  for (std::size_t width = 1; width < runs; width *= 2) {
    const std::size_t pairs = (runs + 2 * width - 1) / (2 * width);
    run_tasks_counted(pairs, threads, [&](std::size_t pair) {
      const std::size_t first = pair * 2 * width;
      const auto begin = items.begin() + start(first);
      const auto middle = items.begin() + start(first + width);
      const auto end = items.begin() + start(first + 2 * width);
      std::merge(std::make_move_iterator(begin),
                 std::make_move_iterator(middle),
                 std::make_move_iterator(middle), std::make_move_iterator(end),
                 merged.begin() + start(first), less);
    });
    items.swap(merged);
  }
}

}  // namespace fyldra::search
