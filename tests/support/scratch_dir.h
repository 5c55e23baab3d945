// Test support: the one way tests make scratch folders. A scratch_dir is a fresh folder of its own
// under the system's temporary folder (TMPDIR, else /tmp), made with mkdtemp so that tests run in
// parallel, or twice at once (the engine's tests pinned to one processor beside the others), never
// share a file; it is removed with everything in it when the object goes, by the process that made
// it only (a forked child that exits leaves its parent's folder alone).
#pragma once

#include <map>
#include <string>

namespace test_support {

class scratch_dir {
 public:
  scratch_dir();  // throws std::runtime_error when no folder can be made
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Files by their path relative to the folder; write makes the folders on the way.
  void write(const std::string& name, const std::string& bytes) const;
  void make_dir(const std::string& name) const;
  std::string read(const std::string& name) const;  // throws when the file cannot be read
  bool exists(const std::string& name) const;
  // Every regular file below the folder, by its path relative to it.
  std::map<std::string, std::string> files() const;

 private:
  std::string path_;
  long owner_;  // the process that made the folder
};

// The running test's own scratch folder, for helpers that a test's body calls without handing a
// folder down: made on first use and removed when the test ends.
const scratch_dir& test_scratch();

}  // namespace test_support
