// Scratch trees for tests, and what a run left in them.
#include "temp_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fyldra::test {

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = "/tmp/fyldra-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer; afterwards `pattern` holds
  // the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  m_root = pattern;
  // Runs as uid 65534 must be able to reach the tree.
  chmod(m_root.c_str(), 0755);
}

TempTree::~TempTree() {
  // Tests take permissions away; give them back so everything can go.
  const std::string restore = "chmod -R u+rwX '" + m_root + "' 2>/dev/null";
  // What is left is removed as far as it can be, whatever chmod said.
  [[maybe_unused]] const int restored = std::system(restore.c_str());
  std::error_code ignored;
  // With an error code, a failed removal is reported there instead of thrown; an exception leaving
  // a destructor would end the test program.
  fs::remove_all(m_root, ignored);
}

std::string TempTree::path(const std::string& relative) const {
  // An empty `relative` gives the root itself with no trailing slash, so dir("", mode) sets the
  // root's own mode.
  return relative.empty() ? m_root : m_root + "/" + relative;
}

void TempTree::file(const std::string& relative, const std::string& contents,
                    mode_t mode) const {
  const std::string full = path(relative);
  fs::create_directories(fs::path(full).parent_path());
  // The temporary stream closes at the end of this statement, so the contents are written before
  // chmod, which may take write permission away. The chmod also makes the mode exact whatever the
  // umask.
  std::ofstream(full, std::ios::binary) << contents;
  chmod(full.c_str(), mode);
}

void TempTree::sparse_file(
    const std::string& relative, std::uint64_t size,
    const std::vector<std::pair<std::uint64_t, std::string>>& data) const {
  const std::string full = path(relative);
  fs::create_directories(fs::path(full).parent_path());
  const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // ftruncate stretches the empty file to `size` without writing data, and the pwrite calls then
  // fill in the pieces. After the first failure, `written` stays false and short-circuits the
  // rest.
  bool written = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : data) {
    written = written && ::pwrite(fd, bytes.data(), bytes.size(),
                                  static_cast<off_t>(offset)) ==
                             static_cast<ssize_t>(bytes.size());
  }
  // Closed before the throw below, so a failed write leaks no descriptor.
  if (fd >= 0) {
    ::close(fd);
  }
  if (!written) {
    throw std::runtime_error("cannot write " + full);
  }
}

void TempTree::dir(const std::string& relative, mode_t mode) const {
  fs::create_directories(path(relative));
  chmod(path(relative).c_str(), mode);
}

void TempTree::link(const std::string& existing,
                    const std::string& relative) const {
  fs::create_directories(fs::path(path(relative)).parent_path());
  fs::create_hard_link(path(existing), path(relative));
}

void TempTree::symlink(const std::string& target,
                       const std::string& relative) const {
  fs::create_directories(fs::path(path(relative)).parent_path());
  // `target` is stored as given, not joined to the root as in link(), so a link may be relative or
  // dangling.
  fs::create_symlink(target, path(relative));
}

std::string describe_tree(const std::string& root) {
  std::vector<std::string> lines;
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> by_inode;
  std::error_code ignored;
  // A root that can't be opened gives the end iterator at once, and so an empty description.
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat status {};
    const std::string full = it->path().string();
    // lstat describes a symlink itself, not what it points to.
    if (lstat(full.c_str(), &status) != 0) {
      continue;
    }
    // Drops the root and the slash after it, so `root` must not end in a slash: with "/tmp/t",
    // "/tmp/t/a/b" loses 7 characters and becomes "a/b".
    const std::string relative = full.substr(root.size() + 1);
    if (S_ISDIR(status.st_mode)) {
      lines.push_back(relative + "/");
      continue;
    }
    lines.push_back(relative + " " + std::to_string(status.st_nlink) + " " +
                    std::to_string(status.st_size) +
                    (S_ISLNK(status.st_mode) ? " symlink" : ""));
    // Inode numbers are unique only within one file system, so the device is part of the key.
    by_inode[{status.st_dev, status.st_ino}].push_back(relative);
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> groups;
  for (auto& [key, names] : by_inode) {
    if (names.size() > 1) {
      std::sort(names.begin(), names.end());
      std::string line = "same:";
      for (const std::string& name : names) {
        line += " " + name;
      }
      groups.push_back(line);
    }
  }
  // The map runs in inode order, which differs between runs; sorting by text makes two
  // descriptions comparable. Hard links b and a give "same: a b".
  std::sort(groups.begin(), groups.end());
  std::ostringstream out;
  for (const std::string& line : lines) {
    out << line << "\n";
  }
  for (const std::string& line : groups) {
    out << line << "\n";
  }
  return out.str();
}

std::string read_file(const std::string& path) {
  // A file that can't be opened reads as an empty string, just like an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

ino_t inode_of(const std::string& path) {
  struct stat status {};
  // 0 stands for a failed lstat, so two absent paths compare equal.
  return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

bool exists(const std::string& path) {
  struct stat status {};
  // A dangling symlink counts as existing, since lstat doesn't follow it.
  return lstat(path.c_str(), &status) == 0;
}

}  // namespace fyldra::test

#include <sys/mount.h>

namespace fyldra::test {

TmpfsMount::TmpfsMount(const std::string& path, const std::string& size)
    : m_path(path) {
  fs::create_directories(path);
  const std::string options = "size=" + size + ",mode=0755";
  // Failure, as without root, doesn't throw; callers learn of it from mounted().
  m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  if (m_mounted) {
    ::umount2(m_path.c_str(), MNT_DETACH);
  }
}

FsImage::FsImage(const std::string& mount_point, const std::string& size,
                 const std::string& kind, const std::string& options)
    : m_point(mount_point) {
  // The image lies apart, so that a mounted image may hold another's
  // mount point.
  char image[] = "/tmp/fyldra-image-XXXXXX";
  const int fd = ::mkstemp(image);
  if (fd < 0) {
    return;
  }
  ::close(fd);
  // Recorded as soon as the file exists, so the destructor removes it even if a later step fails.
  m_image = image;
  // The steps are chained with &&, so the first failure stops the rest. The force flag differs by
  // kind: -F for ext4, -f for the others.
  const std::string make =
      "truncate -s " + size + " '" + m_image + "' && mkfs." + kind + " " +
      options + (kind == "ext4" ? " -q -F '" : " -q -f '") + m_image +
      "' >/dev/null 2>&1 && mkdir -p '" + mount_point + "' && mount -o loop '" +
      m_image + "' '" + mount_point + "' 2>/dev/null";
  m_mounted = std::system(make.c_str()) == 0;
}

FsImage::~FsImage() {
  if (m_mounted) {
    // Unmounting comes before the image is unlinked, and only if the constructor's mount
    // succeeded.
    if (std::system(("umount '" + m_point + "'").c_str()) != 0) {
      // Busy still: detached, it goes once nothing holds it.
      ::umount2(m_point.c_str(), MNT_DETACH);
    }
  }
  if (!m_image.empty()) {
    ::unlink(m_image.c_str());
  }
}

std::vector<std::string> stray_temp_names(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // rfind limited to position 0 tests for a prefix: ".fyldra-tmp.1" matches, "a.fyldra-tmp.1"
    // doesn't. Directories are tested too.
    if (it->path().filename().string().rfind(".fyldra-tmp.", 0) == 0) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

}  // namespace fyldra::test
