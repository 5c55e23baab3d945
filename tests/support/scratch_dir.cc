/*
 * Makes a folder of unique name, reads and writes files below it by relative path and removes the
 * tree in the destructor. test_scratch keeps one such folder in a static pointer, fills the
 * pointer on demand and relies on a gtest listener to empty it, so the next test that asks gets a
 * new folder.
 */
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace fs = std::filesystem;

scratch_dir::scratch_dir() : owner_(static_cast<long>(::getpid())) {
  std::string pattern = (fs::temp_directory_path() / "qx_test_XXXXXX").string();
  // mkdtemp replaces the six X in place, so afterwards pattern holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  if (static_cast<long>(::getpid()) != owner_) return;
  // The calls below report into this object instead of throwing, since an exception that leaves a
  // destructor ends the program.
  std::error_code ignored;
  // Restore write permission a test may have taken away, so the tree can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void scratch_dir::write(const std::string& name, const std::string& bytes) const {
  fs::path target = fs::path(path_) / name;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

void scratch_dir::make_dir(const std::string& name) const {
  fs::create_directories(fs::path(path_) / name);
}

std::string scratch_dir::read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool scratch_dir::exists(const std::string& name) const {
  return fs::exists(fs::path(path_) / name);
}

std::map<std::string, std::string> scratch_dir::files() const {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    if (entry.is_regular_file()) {
      // Relative names leave out the random part of the folder's name, so the maps of two folders
      // can be compared directly. Directories, even empty ones, do not appear.
      std::string relative = fs::relative(entry.path(), path_).string();
      out[relative] = read(relative);
    }
  }
  return out;
}

namespace {

// The folder of the test running now, dropped by the listener when the test ends.
std::unique_ptr<scratch_dir>& current_test_folder() {
  // Handed out by reference, so that the listener and test_scratch work on the same pointer.
  static std::unique_ptr<scratch_dir> folder;
  return folder;
}

class folder_remover : public ::testing::EmptyTestEventListener {
  // gtest calls this after the test's TearDown, and for failed and skipped tests too, so a fixture
  // can still use the folder while it is torn down.
  void OnTestEnd(const ::testing::TestInfo&) override { current_test_folder().reset(); }
};

}  // namespace

const scratch_dir& test_scratch() {
  // The initialiser of a static runs once, so only one listener is added however many tests call
  // this. gtest takes ownership of it. Added in the middle of a test, it still hears that test
  // end.
  static const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new folder_remover);
    return true;
  }();
  (void)listening;
  auto& folder = current_test_folder();
  if (!folder) folder = std::make_unique<scratch_dir>();
  return *folder;
}

}  // namespace test_support
