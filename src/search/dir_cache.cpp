#include "search/dir_cache.hpp"

#include <fcntl.h>

#include "sys/open_beneath.hpp"

namespace fyldra::search {

int DirCache::get(std::string_view path) {
  const std::string key(path);
  auto found = m_entries.find(key);
  if (found != m_entries.end()) {
    found->second.last_use = ++m_clock;
    return found->second.fd.get();
  }
  sys::Fd fd;
  if (sys::open_dir_no_symlinks(path, O_PATH, fd) != 0) {
    return -1;
  }
  if (m_entries.size() >= m_capacity) {
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) {
        oldest = it;
      }
    }
    m_entries.erase(oldest);
  }
  const int raw = fd.get();
  m_entries.emplace(key, Entry{std::move(fd), ++m_clock});
  return raw;
}

}  // namespace fyldra::search
