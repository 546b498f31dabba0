// Temporary names in a duplicate's directory: made so that they cannot
// collide, owned until renamed away, removed on every other path.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace fyldra::search {

// The prefix of every temporary name this program makes.
inline constexpr char k_temp_prefix[] = ".fyldra-tmp.";

// A fresh temporary name: the prefix and 16 random hex digits.
std::string temp_name();

// Whether `name` is made as `temp_name` makes them: the prefix and 16 hex
// digits. Such a file is another run's, in use at this moment or left by a
// run that was killed: it may hold the only copy of a file another process
// renamed over a duplicate, so it is never joined with anything.
bool is_temp_name(std::string_view name);

// Says on standard error that the temporary name `name` in `dir_path`
// could not be removed, so that the user can remove it.
void report_leftover(std::string_view dir_path, const std::string& name);

// Owns a temporary name in a directory: removes it when destroyed, unless
// it was renamed away or left on purpose.
class TempName {
 public:
  TempName(int dir, std::string_view dir_path, std::string name)
      : m_dir(dir), m_dir_path(dir_path), m_name(std::move(name)) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName();

  const char* c_str() const { return m_name.c_str(); }

  // Swaps what the temporary name and `target` (in the same directory)
  // name. Returns 0 or the errno of the failure; EINVAL where the file
  // system cannot exchange names.
  int exchange(const char* target) const;

  // Renames the temporary name over `target` in the same directory.
  // Returns 0, the errno of the failed rename, or EEXIST when `target`
  // already named the same file: rename(2) then succeeds without doing
  // anything, and the temporary name, still there, is removed here.
  int rename_over(const char* target);

  // Leaves the name where it is, and says so on standard error, unless the
  // file it names has another name: then it holds nothing that is not kept
  // elsewhere (another run's survivor, say, which that run put in place of
  // the name this one exchanged), and it is removed as usual. A file of
  // one name may be the only copy of what another process put there.
  void leave_unless_named_elsewhere();

 private:
  int m_dir;
  std::string_view m_dir_path;
  std::string m_name;
  bool m_owned = true;
};

}  // namespace fyldra::search
