#pragma once

namespace fyldra::sys {

// Makes SIGINT, SIGTERM and SIGHUP only record that they arrived, so that
// the work under way can finish or roll back before the process ends.
void install_stop_handlers();

// The first stop signal received, or 0.
int stop_signal();

}  // namespace fyldra::sys
