// Swapping what two names in one directory name, in one step.
#pragma once

#include <functional>

namespace fyldra::sys {

// Swaps what the names `a` and `b` in the directory `dir` name
// (RENAME_EXCHANGE). Returns 0, or the errno of the failure: EINVAL where
// the file system cannot exchange names, ENOENT when either is missing.
int exchange_names(int dir, const char* a, const char* b);

// For tests only: the next call of `exchange_names` fails with `error`
// without doing anything, as it would on a file system without exchanges.
void fail_next_exchange(int error);

// For tests only: `hook(n, done)` is called right before (`done` false)
// and right after (`done` true) each later exchange, `n` counting them from
// 0, as another process might act in those moments; an empty one ends it.
void around_exchanges(std::function<void(int, bool)> hook);

}  // namespace fyldra::sys
