// Where a file's blocks lie, as the file system's extent map tells:
// which of them other files share.
#pragma once

#include <cstdint>
#include <optional>

namespace fyldra::sys {

// Whether files on the file system of the open `fd` may share blocks with
// each other (reflinked copies, snapshots), as btrfs, xfs, ocfs2 and
// bcachefs can and say so in their extent maps; false where they cannot,
// or where the file system's kind cannot be read.
bool may_share_blocks(int fd);

// The bytes of the open `fd`'s blocks that another file, or a snapshot,
// shares (FIEMAP_EXTENT_SHARED), which stay taken when this file goes;
// nothing when the extent map cannot be read.
std::optional<std::uint64_t> shared_bytes(int fd);

}  // namespace fyldra::sys
