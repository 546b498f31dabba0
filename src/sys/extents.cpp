// Where a file's blocks lie, as the file system's extent map tells:
// where on its device the data begins, and which blocks other files share.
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

// Extents that have no place of their own on the device to tell: not yet
// placed, or kept with the file system's own data.
constexpr std::uint32_t k_placeless =
    FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE |
    FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_TAIL;

// Extents whose bytes are not plainly at their place on the device.
constexpr std::uint32_t k_not_plain = k_placeless | FIEMAP_EXTENT_ENCODED |
                                      FIEMAP_EXTENT_DATA_ENCRYPTED |
                                      FIEMAP_EXTENT_UNWRITTEN;

}  // namespace

bool for_each_extent(int fd, ExtentSync sync,
                     const std::function<bool(const Extent&)>& each) {
  alignas(struct fiemap)
      std::array<unsigned char,
                 sizeof(struct fiemap) +
                     k_extents_a_call * sizeof(struct fiemap_extent)>
          buffer{};
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  std::uint64_t from = 0;
  for (;;) {
    buffer.fill(0);
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_flags = sync == ExtentSync::placed ? FIEMAP_FLAG_SYNC : 0;
    map->fm_extent_count = k_extents_a_call;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      return false;
    }
    const std::uint32_t count = map->fm_mapped_extents;
    if (count == 0) {
      return true;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      const struct fiemap_extent& got = map->fm_extents[k];
      const Extent extent{got.fe_logical, got.fe_physical, got.fe_length,
                          got.fe_flags};
      if (!each(extent) || (got.fe_flags & FIEMAP_EXTENT_LAST) != 0) {
        return true;
      }
      from = got.fe_logical + got.fe_length;
    }
  }
}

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
  std::uint64_t shared = 0;
  const bool read =
      for_each_extent(fd, ExtentSync::as_is, [&](const Extent& extent) {
        if ((extent.flags & FIEMAP_EXTENT_SHARED) != 0) {
          shared += extent.length;
        }
        return true;
      });
  return read ? std::optional(shared) : std::nullopt;
}

std::optional<std::uint64_t> first_extent(int fd) {
  // Room for the header and one extent: the first is all that is asked.
  alignas(struct fiemap)
      std::array<unsigned char,
                 sizeof(struct fiemap) + sizeof(struct fiemap_extent)>
          buffer{};
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0 ||
      (map->fm_extents[0].fe_flags & k_placeless) != 0) {
    return std::nullopt;
  }
  return map->fm_extents[0].fe_physical;
}

std::optional<std::vector<Extent>> shared_extents(int fd, std::uint64_t size,
                                                  std::size_t most) {
  std::vector<Extent> extents;
  std::uint64_t covered = 0;  // bytes from the start in extents, no hole
  bool plain = true;
  const bool read =
      for_each_extent(fd, ExtentSync::placed, [&](const Extent& extent) {
        if (extent.logical >= size) {
          return false;  // past the end: no byte of the file
        }
        plain = extent.logical == covered && extent.length > 0 &&
                (extent.flags & FIEMAP_EXTENT_SHARED) != 0 &&
                (extent.flags & k_not_plain) == 0 && extents.size() < most;
        if (!plain) {
          return false;
        }
        extents.push_back(
            Extent{extent.logical, extent.physical, extent.length, 0});
        covered = extent.logical + extent.length;
        return true;
      });
  if (!read || !plain || size == 0 || covered < size) {
    return std::nullopt;
  }
  return extents;
}

}  // namespace fyldra::sys
