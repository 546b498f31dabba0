#include "sys/signals.hpp"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace fyldra::sys {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

void record_signal(int number) {
  if (g_stop_signal == 0) {
    g_stop_signal = number;
  }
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

}  // namespace fyldra::sys
