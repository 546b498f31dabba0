// Stop signals, and stops asked for by the program itself.
#include "sys/signals.hpp"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace fyldra::sys {

namespace {

// Read by worker threads as well; a lock-free atomic is safe in a handler.
std::atomic<int> g_stop_signal{0};
std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<int>::is_always_lock_free);

void record_signal(int number) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, number);
}

}  // namespace

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = record_signal;
  (void)sigemptyset(&action.sa_mask);
  // Restarting keeps an interrupted read or write from looking like a fault.
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    (void)sigaction(number, &action, nullptr);
  }
}

int stop_signal() {
  return g_stop_signal;
}

void request_stop() {
  g_stop_requested = true;
}

bool stop_requested() {
  return g_stop_signal != 0 || g_stop_requested;
}

}  // namespace fyldra::sys
