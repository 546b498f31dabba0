// Scratch trees for tests, and what a run left in them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fyldra::test {

// A scratch directory under /tmp, removed with everything in it when the
// tree goes out of scope (after restoring permissions that block removal).
class TempTree {
 public:
  TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree();

  const std::string& root() const { return m_root; }
  // `relative` below the root.
  std::string path(const std::string& relative) const;
  // Writes a file, making its directories.
  void file(const std::string& relative, const std::string& contents,
            mode_t mode = 0644) const;
  void dir(const std::string& relative, mode_t mode = 0755) const;
  // Writes a file of `size` bytes that holds each of `data` at its offset
  // and holes everywhere else (where the file system keeps holes).
  void sparse_file(
      const std::string& relative, std::uint64_t size,
      const std::vector<std::pair<std::uint64_t, std::string>>& data) const;
  void link(const std::string& existing, const std::string& relative) const;
  void symlink(const std::string& target, const std::string& relative) const;

 private:
  std::string m_root;
};

// "path links size" for every entry below `root` (paths relative, sorted;
// directories as "path/"), then one line per group of paths that share an
// inode: the whole state a run can change.
std::string describe_tree(const std::string& root);

std::string read_file(const std::string& path);
ino_t inode_of(const std::string& path);
bool exists(const std::string& path);

}  // namespace fyldra::test

namespace fyldra::test {

// A small tmpfs mounted at `path` for the life of the object (root only);
// another file system, and one that can be filled.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, const std::string& size);
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount();
  bool mounted() const { return m_mounted; }

 private:
  std::string m_path;
  bool m_mounted = false;
};

// A small file system of the test's own, of the kind `kind` ("ext4",
// "xfs" or "btrfs", as mkfs names them), on a loop-mounted image file under
// /tmp, at `mount_point` for the life of the object (root only). An ext4
// one has extended attributes, chattr and a limit of 65,000 names per
// file, wherever the scratch directory lies. Not mounted where the
// machine has no mkfs for the kind, or too small a size for it. `options`
// go to mkfs besides (say, "-O ^filetype").
class FsImage {
 public:
  explicit FsImage(const std::string& mount_point,
                   const std::string& size = "8M",
                   const std::string& kind = "ext4",
                   const std::string& options = "");
  FsImage(const FsImage&) = delete;
  FsImage& operator=(const FsImage&) = delete;
  ~FsImage();
  bool mounted() const { return m_mounted; }

 private:
  std::string m_point;
  std::string m_image;
  bool m_mounted = false;
};

// Names below `root` that start with the program's temporary prefix.
std::vector<std::string> stray_temp_names(const std::string& root);

}  // namespace fyldra::test
