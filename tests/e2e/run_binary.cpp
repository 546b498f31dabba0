// Running the built binary with chosen streams, user, limits and signals.
#include "e2e/run_binary.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace fyldra::test {

const char* fyldra_binary() {
  // Set to test an installed binary (the package's own tests do); read
  // once, so every run of the suite meets the same binary.
  static const char* const binary = [] {
    const char* chosen = std::getenv("FYLDRA_BINARY");
    return chosen != nullptr && *chosen != '\0' ? chosen : FYLDRA_BIN;
  }();
  return binary;
}

namespace {

void must(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

// A copy of a file of the build (the binary, the race shim) that uid 65534
// can reach wherever the build tree lies (a checkout in a mode-0700 home
// directory is common): a mode-0755 directory under /tmp holding it with
// mode 0755. Made on the first run as nobody, removed when the test
// process ends; children leave through execve or _exit and never remove
// it.
class NobodyCopy {
 public:
  explicit NobodyCopy(const char* original) {
    std::string dir = "/tmp/fyldra-bin-XXXXXX";
    must(mkdtemp(dir.data()) != nullptr, "mkdtemp");
    must(chmod(dir.c_str(), 0755) == 0, "chmod");
    m_dir = dir;
    m_path = dir + "/" + std::filesystem::path(original).filename().string();
    std::error_code error;
    std::filesystem::copy_file(original, m_path, error);
    must(!error, "copying for uid 65534");
    must(chmod(m_path.c_str(), 0755) == 0, "chmod");
  }
  NobodyCopy(const NobodyCopy&) = delete;
  NobodyCopy& operator=(const NobodyCopy&) = delete;
  ~NobodyCopy() {
    (void)unlink(m_path.c_str());
    (void)rmdir(m_dir.c_str());
  }
  const char* path() const { return m_path.c_str(); }

 private:
  std::string m_dir;
  std::string m_path;
};

const char* binary_for(const RunOptions& options) {
  if (!options.as_nobody) {
    return fyldra_binary();
  }
  static const NobodyCopy copy(fyldra_binary());
  return copy.path();
}

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

void load_race_shim(RunOptions& options) {
  const char* shim = FYLDRA_RACE_SHIM;
  if (options.as_nobody) {
    static const NobodyCopy copy(FYLDRA_RACE_SHIM);
    shim = copy.path();
  }
  options.env.push_back(std::string("LD_PRELOAD=") + shim);
  // A sanitized build must not refuse to run after another library.
  options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}

RunResult run_fyldra(const RunOptions& options) {
  // A child that ends before reading its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  int pty_master = -1;
  int pty_slave = -1;
  must(pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  if (options.stderr_on_terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(options.terminal_columns);
    must(openpty(&pty_master, &pty_slave, nullptr, nullptr, &size) == 0,
         "openpty");
    termios mode{};
    must(tcgetattr(pty_slave, &mode) == 0, "tcgetattr");
    cfmakeraw(&mode);
    must(tcsetattr(pty_slave, TCSANOW, &mode) == 0, "tcsetattr");
    fcntl(pty_master, F_SETFD, FD_CLOEXEC);
    fcntl(pty_slave, F_SETFD, FD_CLOEXEC);
  } else {
    must(pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  }
  if (options.stdin_data) {
    must(pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
  }
  if (options.stdout_closed) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  std::vector<std::string> argv_storage = {"fyldra"};
  argv_storage.insert(argv_storage.end(), options.args.begin(),
                      options.args.end());
  std::vector<char*> argv;
  for (std::string& word : argv_storage) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = options.env;
  // Under ThreadSanitizer the binary reports as the suite was told to
  // (suppressions, a report ending the run).
  if (const char* tsan = std::getenv("TSAN_OPTIONS"); tsan != nullptr) {
    env_storage.push_back(std::string("TSAN_OPTIONS=") + tsan);
  }
  std::vector<char*> envp;
  for (std::string& entry : env_storage) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  const char* binary = binary_for(options);

  const pid_t child = fork();
  must(child >= 0, "fork");
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int in_fd =
        options.stdin_data ? in_pipe[0] : open("/dev/null", O_RDONLY);
    const int err_fd = options.stderr_on_terminal ? pty_slave : err_pipe[1];
    if (dup2(in_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_fd, 2) < 0) {
      _exit(126);
    }
    if (options.stderr_on_terminal) {
      setsid();
    }
    if (options.open_file_limit) {
      const rlimit limit{static_cast<rlim_t>(*options.open_file_limit),
                         static_cast<rlim_t>(*options.open_file_limit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        _exit(126);
      }
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      _exit(126);
    }
    if (options.as_nobody && (setgroups(0, nullptr) != 0 ||
                              setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    // After the change of user, as a limit set by that user would be.
    for (const auto& [resource, value] :
         {std::pair{RLIMIT_NPROC, options.process_limit},
          std::pair{RLIMIT_AS, options.address_space_limit}}) {
      const rlimit limit{static_cast<rlim_t>(value.value_or(0)),
                         static_cast<rlim_t>(value.value_or(0))};
      if (value && setrlimit(resource, &limit) != 0) {
        _exit(126);
      }
    }
    execve(binary, argv.data(), envp.data());
    _exit(127);
  }

  close(out_pipe[1]);
  if (options.stderr_on_terminal) {
    close(pty_slave);
  } else {
    close(err_pipe[1]);
  }
  if (options.stdin_data) {
    close(in_pipe[0]);
    // Small answers fit the pipe; write then close so the child sees the end.
    const std::string& data = *options.stdin_data;
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n =
          write(in_pipe[1], data.data() + done, data.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
  }

  RunResult result;
  const int err_read = options.stderr_on_terminal ? pty_master : err_pipe[0];
  std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_read, POLLIN, 0}}};
  std::string* sinks[2] = {&result.out, &result.err};
  const double started = now_seconds();
  const double deadline = started + options.timeout_seconds;
  bool signal_sent = options.signal_number == 0;
  int open_streams = 0;
  for (const pollfd& p : fds) {
    open_streams += p.fd >= 0 ? 1 : 0;
  }
  while (open_streams > 0) {
    const double left = deadline - now_seconds();
    if (left <= 0) {
      result.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    int wait_ms = static_cast<int>(left * 1000) + 1;
    if (!signal_sent) {
      const double until =
          started + options.signal_after_ms / 1000.0 - now_seconds();
      if (until <= 0) {
        kill(child, options.signal_number);
        signal_sent = true;
        continue;
      }
      wait_ms = std::min(wait_ms, static_cast<int>(until * 1000) + 1);
    }
    const int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      std::array<char, 65536> buffer{};
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        // A pseudo-terminal reports EIO once the child's side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) {
      close(p.fd);
    }
  }
  int wait_status = 0;
  rusage usage{};
  while (wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  result.peak_memory_kib = usage.ru_maxrss;
  return result;
}

RunResult run(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return run_fyldra(options);
}

}  // namespace fyldra::test
