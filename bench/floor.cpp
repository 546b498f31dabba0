// Lower bounds for a run, measured on the same trees as the tools:
//   walk     list every directory and query the status of every entry
//   read     walk, then read every byte of data of every file that has a
//            same-size partner, once, with page-aligned buffers (a hole,
//            which reads as zeros, needs no reading)
//   replace  read, then link a temporary name to the first file of each
//            family of identical files and rename it over each other name
// It is not a correct tool (families are found by hash alone); it only
// shows what the disk and the kernel allow.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct File {
  std::string path;
  std::uint64_t size;
  std::uint64_t ino;
};

struct Dirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

void walk(const std::string& root, std::vector<File>& files) {
  std::vector<std::string> stack = {root};
  static char buffer[1 << 16];
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    for (;;) {
      const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      for (long at = 0; at < got;) {
        Dirent64 entry;
        std::memcpy(&entry, buffer + at, offsetof(Dirent64, name));
        const char* name = buffer + at + offsetof(Dirent64, name);
        at += entry.reclen;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
          continue;
        }
        struct stat status {};
        if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;
        }
        if (S_ISDIR(status.st_mode)) {
          stack.push_back(dir + "/" + name);
        } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
          files.push_back(File{dir + "/" + name,
                               static_cast<std::uint64_t>(status.st_size),
                               status.st_ino});
        }
      }
    }
    close(fd);
  }
}

// Hashes the data of the open `fd`, `size` bytes: every range that holds
// data, with its offset, and nothing of its holes.
void hash_data(int fd, std::uint64_t size, char* buffer, std::size_t length,
               XXH3_state_t* state) {
  for (off_t at = 0; static_cast<std::uint64_t>(at) < size;) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      break;  // a hole to the end
    }
    off_t hole = static_cast<off_t>(size);
    if (data < 0) {
      data = at;  // no holes to tell: all of the rest is read
    } else {
      hole = lseek(fd, data, SEEK_HOLE);
      if (hole < 0) {
        hole = static_cast<off_t>(size);
      }
    }
    XXH3_64bits_update(state, &data, sizeof data);
    for (off_t offset = data; offset < hole;) {
      const ssize_t got =
          pread(fd, buffer,
                std::min<std::size_t>(length,
                                      static_cast<std::size_t>(hole - offset)),
                offset);
      if (got <= 0) {
        return;
      }
      XXH3_64bits_update(state, buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    at = hole;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s walk|read|replace DIR...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  std::vector<File> files;
  for (int i = 2; i < argc; ++i) {
    walk(argv[i], files);
  }
  std::size_t read_files = 0;
  std::size_t replaced = 0;
  if (mode != "walk") {
    std::unordered_map<std::uint64_t, std::vector<const File*>> by_size;
    for (const File& file : files) {
      by_size[file.size].push_back(&file);
    }
    constexpr std::size_t k_buffer = 1 << 20;
    char* buffer = static_cast<char*>(std::aligned_alloc(4096, k_buffer));
    std::map<std::pair<std::uint64_t, XXH64_hash_t>, std::vector<const File*>>
        families;
    for (auto& [size, group] : by_size) {
      if (group.size() < 2) {
        continue;
      }
      std::unordered_map<std::uint64_t, XXH64_hash_t> seen;
      for (const File* file : group) {
        auto found = seen.find(file->ino);
        XXH64_hash_t hash = 0;
        if (found != seen.end()) {
          hash = found->second;
        } else {
          const int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            continue;
          }
          posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
          XXH3_state_t* state = XXH3_createState();
          XXH3_64bits_reset(state);
          hash_data(fd, size, buffer, k_buffer, state);
          hash = XXH3_64bits_digest(state);
          XXH3_freeState(state);
          close(fd);
          seen.emplace(file->ino, hash);
          ++read_files;
        }
        families[{size, hash}].push_back(file);
      }
    }
    std::free(buffer);
    if (mode == "replace") {
      for (auto& [key, family] : families) {
        for (std::size_t i = 1; i < family.size(); ++i) {
          if (family[i]->ino == family[0]->ino) {
            continue;
          }
          const std::string& target = family[i]->path;
          const std::string temp =
              target.substr(0, target.rfind('/') + 1) + ".floor-tmp";
          if (link(family[0]->path.c_str(), temp.c_str()) == 0 &&
              rename(temp.c_str(), target.c_str()) == 0) {
            ++replaced;
          }
        }
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("%s: %zu files, %zu read, %zu replaced, %.3f s\n", mode.c_str(),
              files.size(), read_files, replaced, seconds);
  return 0;
}
