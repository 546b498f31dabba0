// Stop signals, and stops asked for by the program itself.
#pragma once

namespace fyldra::sys {

// Makes SIGINT, SIGTERM and SIGHUP only record that they arrived, so that
// the work under way can finish or roll back before the process ends.
void install_stop_handlers();

// The first stop signal received, or 0.
int stop_signal();

// Asks the work under way to stop at its next safe point, as a stop signal
// does, for a failure that the run cannot go on after (out of memory).
void request_stop();

// Whether a stop signal arrived or a stop was asked for.
bool stop_requested();

}  // namespace fyldra::sys
