// Reading and copying a file's extended attributes (ACLs, capabilities,
// security labels, user and trusted attributes).
#include "sys/extended_attributes.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace fyldra::sys {

namespace {

// Reads what `call` fills in, growing the buffer while the file's
// attributes grow between the query of the size and the read.
template <typename Call>
int read_grown(std::string& out, const Call& call) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t wanted = call(nullptr, 0);
    if (wanted < 0) {
      return errno;
    }
    out.resize(static_cast<std::size_t>(wanted));
    if (wanted == 0) {
      return 0;
    }
    const ssize_t got = call(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) {
      return errno;
    }
  }
  return ERANGE;
}

// The names of the attributes of `fd`, sorted; none where the file system
// keeps none.
int list_names(int fd, std::vector<std::string>& names) {
  std::string list;
  const int error = read_grown(list, [&](char* buffer, std::size_t size) {
    return ::flistxattr(fd, buffer, size);
  });
  names.clear();
  if (error == ENOTSUP) {
    return 0;
  }
  if (error != 0) {
    return error;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    const std::size_t stop = end == std::string::npos ? list.size() : end;
    if (stop > at) {
      names.emplace_back(list, at, stop - at);
    }
    at = stop + 1;
  }
  std::sort(names.begin(), names.end());
  return 0;
}

int read_value(int fd, const std::string& name, std::string& value) {
  return read_grown(value, [&](char* buffer, std::size_t size) {
    return ::fgetxattr(fd, name.c_str(), buffer, size);
  });
}

}  // namespace

int read_extended_attributes(int fd, std::string& out) {
  out.clear();
  std::vector<std::string> names;
  if (const int error = list_names(fd, names); error != 0) {
    return error;
  }
  std::string value;
  for (const std::string& name : names) {
    if (const int error = read_value(fd, name, value); error != 0) {
      return error;
    }
    // Lengths first, so that no name or value can pose as another.
    out.append(std::to_string(name.size())).append(":").append(name);
    out.append(std::to_string(value.size())).append(":").append(value);
  }
  return 0;
}

int copy_extended_attributes(int from, int to) {
  std::vector<std::string> names;
  if (const int error = list_names(from, names); error != 0) {
    return error;
  }
  std::string value;
  for (const std::string& name : names) {
    if (const int error = read_value(from, name, value); error != 0) {
      return error;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      return errno;
    }
  }
  std::vector<std::string> have;
  if (const int error = list_names(to, have); error != 0) {
    return error;
  }
  for (const std::string& name : have) {
    if (!std::binary_search(names.begin(), names.end(), name) &&
        ::fremovexattr(to, name.c_str()) != 0) {
      return errno;
    }
  }
  return 0;
}

}  // namespace fyldra::sys
