// Where a file's blocks lie, as the file system's extent map tells:
// where on its device the data begins, and which blocks other files share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fyldra::sys {

// One extent of a file's map: `length` bytes at `logical` in the file,
// `physical` on its device, with the map's FIEMAP_EXTENT_* `flags`.
struct Extent {
  std::uint64_t logical = 0;
  std::uint64_t physical = 0;
  std::uint64_t length = 0;
  std::uint32_t flags = 0;
};

// Whether the map is asked for as the file stands in memory, or once its
// data still to be written has been given its place (FIEMAP_FLAG_SYNC): a
// delayed allocation has no place on the device until then.
enum class ExtentSync { as_is, placed };

// Calls `each` with every extent of the open `fd` in the order of the
// file, until it returns false or the last extent has been handed over.
// False when the map cannot be read (a file system without one).
bool for_each_extent(int fd, ExtentSync sync,
                     const std::function<bool(const Extent&)>& each);

// Whether files on the file system of the open `fd` may share blocks with
// each other (reflinked copies, snapshots), as btrfs, xfs, ocfs2 and
// bcachefs can and say so in their extent maps; false where they cannot,
// or where the file system's kind cannot be read.
bool may_share_blocks(int fd);

// The bytes of the open `fd`'s blocks that another file, or a snapshot,
// shares (FIEMAP_EXTENT_SHARED), which stay taken when this file goes;
// nothing when the extent map cannot be read.
std::optional<std::uint64_t> shared_bytes(int fd);

// Where on its device the first data of the open `fd` lies, in bytes;
// nothing where the file system cannot say: no extent map, no data, data
// kept in the inode or not yet given a place.
std::optional<std::uint64_t> first_extent(int fd);

// The extents of the open `fd`, of `size` bytes, once its data still to be
// written has its place, where each is shared with another file and says
// plainly where its bytes lie: two files of one device whose maps are the
// same, extent for extent, hold the same bytes. Nothing where any part of
// the file up to `size` is a hole or lies in an extent that is not shared,
// has no place of its own (not placed yet, unknown, in the inode, in a
// block's tail), is encoded (compressed: its place is that of the whole
// encoded extent, of which files may share different parts), encrypted or
// unwritten (reserved, reading as zeros), nor where it takes more than
// `most` extents or the map cannot be read.
std::optional<std::vector<Extent>> shared_extents(int fd, std::uint64_t size,
                                                  std::size_t most);

}  // namespace fyldra::sys
