// Starting threads: detached, on a small stack, with every signal blocked.
#include "sys/threads.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstddef>

namespace fyldra::sys {

namespace {

// Creates each thread with its attributes set beforehand, swapping the caller's signal mask for a
// full one around the creation.
constexpr std::size_t k_stack_size = std::size_t{1} << 20;

}  // namespace

bool start_thread(void* (*run)(void*), void* argument) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    return false;
  }
  (void)::pthread_attr_setstacksize(&attributes, k_stack_size);
  (void)::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all;
  sigset_t before;
  (void)::sigfillset(&all);
  // A new thread inherits its creator's mask, so the block already holds when `run` begins.
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
  pthread_t thread{};
  const int error = ::pthread_create(&thread, &attributes, run, argument);
  // `before` was filled in only if the first call succeeded.
  if (masked) {
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  (void)::pthread_attr_destroy(&attributes);
  return error == 0;
}

}  // namespace fyldra::sys
