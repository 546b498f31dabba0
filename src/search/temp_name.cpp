// Temporary names in a duplicate's directory: made so that they cannot
// collide, owned until renamed away, removed on every other path.
#include "search/temp_name.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "present/quote.hpp"
#include "sys/exchange.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

std::string temp_name() {
  std::array<unsigned char, 8> random{};
  // A short read counts as a failure too: the fallback then overwrites all eight bytes.
  if (::getrandom(random.data(), random.size(), 0) !=
      static_cast<ssize_t>(random.size())) {
    // Fall back to something unlikely to collide; EEXIST retries cover it.
    thread_local unsigned counter = 0;
    const auto mix =
        static_cast<unsigned>(::getpid()) * 2654435761U + ++counter;
    for (std::size_t i = 0; i < random.size(); ++i) {
      // Shifts run from 0 to 28, so neighbouring bytes share four bits: a mix of 0x12345678 gives
      // 78, 67, 56, 45, 34, 23, 12, 01.
      random[i] = static_cast<unsigned char>(mix >> (i * 4));
    }
  }
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string name = k_temp_prefix;
  for (const unsigned char byte : random) {
    name.push_back(k_digits[byte >> 4]);
    name.push_back(k_digits[byte & 15]);
  }
  return name;
}

bool is_temp_name(std::string_view name) {
  constexpr std::string_view k_prefix = k_temp_prefix;
  constexpr std::size_t k_digits = 16;
  // The exact length keeps the digit scan in range; upper-case digits pass too, though `temp_name`
  // writes lower case.
  if (name.size() != k_prefix.size() + k_digits ||
      name.substr(0, k_prefix.size()) != k_prefix) {
    return false;
  }
  return std::all_of(name.begin() + k_prefix.size(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F');
  });
}

void report_leftover(std::string_view dir_path, const std::string& name) {
  std::string path(dir_path);
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  path += name;
  sys::write_stderr(
      "Failed to remove temporary file: " + present::quoted_path(path) + "\n");
}

TempName::~TempName() {
  // A name already gone counts as removed; a destructor can return no error, so other failures are
  // only reported.
  if (m_owned && ::unlinkat(m_dir, m_name.c_str(), 0) != 0 && errno != ENOENT) {
    report_leftover(m_dir_path, m_name);
  }
}

void TempName::leave_unless_named_elsewhere() {
  struct stat status {};
  if (::fstatat(m_dir, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return;  // gone already: nothing is left
    }
  } else if (S_ISREG(status.st_mode) && status.st_nlink >= 2) {
    // Still owned, so the destructor removes it.
    return;
  }
  m_owned = false;
  report_leftover(m_dir_path, m_name);
}

// Ownership stays: the temporary name now holds what `target` named, and the destructor would
// unlink that unless `leave_unless_named_elsewhere` gives it up first.
int TempName::exchange(const char* target) const {
  return sys::exchange_names(m_dir, m_name.c_str(), target);
}

int TempName::rename_over(const char* target) {
  if (::renameat(m_dir, m_name.c_str(), m_dir, target) != 0) {
    // Nothing moved and the name is still owned, so the destructor cleans it up.
    return errno;
  }
  m_owned = false;
  // A rename that moved the name leaves nothing to unlink (ENOENT); success here shows both names
  // were already one file.
  if (::unlinkat(m_dir, m_name.c_str(), 0) == 0) {
    return EEXIST;
  }
  if (errno != ENOENT) {
    report_leftover(m_dir_path, m_name);
  }
  return 0;
}

}  // namespace fyldra::search
