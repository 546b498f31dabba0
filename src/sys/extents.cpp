// Where a file's blocks lie, as the file system's extent map tells:
// which of them other files share.
#include "sys/extents.hpp"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <array>

namespace fyldra::sys {

namespace {

// The kinds of file system that share blocks between files, by their
// magic numbers (linux/magic.h; bcachefs is not named there).
constexpr std::array<unsigned long, 4> k_sharing_kinds = {
    0x9123683EUL,  // btrfs
    0x58465342UL,  // xfs
    0x7461636fUL,  // ocfs2
    0xca451a4eUL,  // bcachefs
};

// Extents asked for at once.
constexpr std::size_t k_extents_a_call = 64;

}  // namespace

bool may_share_blocks(int fd) {
  struct statfs status {};
  if (::fstatfs(fd, &status) != 0) {
    return false;
  }
  const auto kind = static_cast<unsigned long>(status.f_type);
  for (const unsigned long sharing : k_sharing_kinds) {
    if (kind == sharing) {
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> shared_bytes(int fd) {
  alignas(struct fiemap)
      std::array<unsigned char,
                 sizeof(struct fiemap) +
                     k_extents_a_call * sizeof(struct fiemap_extent)>
          buffer{};
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  std::uint64_t shared = 0;
  std::uint64_t from = 0;
  for (;;) {
    buffer.fill(0);
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_extent_count = k_extents_a_call;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      return std::nullopt;
    }
    const std::uint32_t count = map->fm_mapped_extents;
    if (count == 0) {
      return shared;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      const struct fiemap_extent& extent = map->fm_extents[k];
      if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
        shared += extent.fe_length;
      }
      if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0) {
        return shared;
      }
      from = extent.fe_logical + extent.fe_length;
    }
  }
}

}  // namespace fyldra::sys
