// What a file is known by: its identity as compared, and the keys that
// tell files and names apart.
#include "search/identity.hpp"

namespace fyldra::search {

Identity identity_of(const struct stat& status) {
  return Identity{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino),
                  static_cast<std::uint64_t>(status.st_size),
                  static_cast<std::int64_t>(status.st_mtim.tv_sec),
                  static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                  static_cast<std::uint32_t>(status.st_uid),
                  static_cast<std::uint32_t>(status.st_gid),
                  static_cast<std::uint32_t>(status.st_mode & 07777)};
}

std::int64_t changed_at(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 +
         static_cast<std::int64_t>(status.st_ctim.tv_nsec);
}

}  // namespace fyldra::search
