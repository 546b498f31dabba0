// The entry routine: the phases of a run, in order.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "cli/argument_file.hpp"
#include "cli/command_line.hpp"
#include "cli/prompt.hpp"
#include "cli/targets.hpp"
#include "present/progress_text.hpp"
#include "search/counters.hpp"
#include "search/run.hpp"
#include "search/savings.hpp"
#include "sys/end_process.hpp"
#include "sys/out_stream.hpp"
#include "sys/signals.hpp"
#include "sys/status_line.hpp"

namespace {

using namespace fyldra;

// The walk and the group workers size their descriptor budgets from the
// soft limit; give them what the hard limit allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// On a terminal, the line the run ends with: what it replaced and freed
// (in a dry run, would), and how long it took. It stays on the screen.
void say_what_was_saved(const search::RunSettings& settings,
                        std::chrono::steady_clock::time_point started) {
  if (!sys::status_line().enabled()) {
    return;
  }
  const search::Savings saved = search::savings();
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - started;
  sys::write_stderr(
      present::closing_line(search::counters().names_linked, saved.files,
                            saved.bytes, took.count(),
                            settings.dry_run ? present::LinkCount::to_link
                                             : present::LinkCount::linked) +
      "\n");
}

[[noreturn]] void run_program(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const cli::CLIArguments args = cli::parse_command_line(argc, argv);
  const auto verbosity = static_cast<search::Verbosity>(
      static_cast<std::uint8_t>(args.verbose - args.quiet));

  const std::vector<cli::TargetSet> sets = cli::split_target_sets(
      cli::gather_targets(args), args.separator.value_or(";"));
  if (sets.empty()) {
    if (verbosity > 0) {
      sys::standard_output().write("No targets provided\n");
    }
    sys::end_process(0);
  }
  if (args.prompt) {
    cli::prompt_confirm(sets);
  }
  const std::vector<cli::TargetSet> resolved = cli::process_args(sets);
  cli::check_devices(resolved);

  search::RunSettings settings;
  settings.min_size = args.min_size.value_or(1);
  settings.verbosity = verbosity;
  settings.dry_run = args.dry_run;
  settings.no_brace_output = args.no_brace_output;

  raise_descriptor_limit();
  sys::install_stop_handlers();
  sys::status_line().enable(verbosity >= 0 && ::isatty(STDERR_FILENO) == 1);
  for (const cli::TargetSet& set : resolved) {
    search::run(set.targets, settings);
    if (const int signal_number = sys::stop_signal()) {
      say_what_was_saved(settings, started);
      sys::end_process(128 + signal_number);
    }
  }
  say_what_was_saved(settings, started);
  sys::end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
  fyldra::sys::hold_closed_standard_streams();
  // A closed pipe must fail a write, not end the process.
  (void)::signal(SIGPIPE, SIG_IGN);
  try {
    run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    fyldra::sys::write_stderr("error: out of memory\n");
  } catch (...) {
    fyldra::sys::write_stderr("error: unexpected failure\n");
  }
  fyldra::sys::end_process(1);
}
