// Read-only catalogues: the program only reads galfilf.dat and galfill.dat, so a run over files
// without write permission, or over files on a read-only file system, gives the same site as a
// run over writable ones and leaves the files as they were.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "tests/support/catalogue.h"
#include "tests/support/program_run.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;

const char closing_line[] = "Review QX_WWW.LOG for other messages.\n";
const char* const catalogue_names[] = {"galfilf.dat", "galfill.dat"};

void write_catalogue(const std::string& dir) {
  test_support::write_catalogue(
      dir, {{"GAMES", "Games", 0, "", "", 2, {}}, {"UTIL", "Utilities", 0, "", "", 1, {}}},
      {{"GAMES", "CHESS.ZIP", "1030916", "0000000000000042", 1234, "Chess\r"},
       {"GAMES", "GO.ZIP", "1030915", "0000000000000007", 99, "Go\r"},
       {"UTIL", "PKZIP.EXE", "1030914", "0000000000000001", 5, "Zip\r"}});
}

void prepare_run(const test_support::scratch_dir& dir) {
  dir.write("qx_www.cfg", "WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nINCFILEDATE=YES\n");
  dir.make_dir("site/libs");
}

std::map<std::string, std::string> site_of(const test_support::scratch_dir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : dir.files()) {
    if (name.rfind("site/", 0) == 0) out[name] = bytes;
  }
  return out;
}

// The site of a run over writable catalogue files.
std::map<std::string, std::string> reference_site() {
  test_support::scratch_dir dir;
  write_catalogue(dir.path());
  prepare_run(dir);
  auto r = test_support::run_program(test_support::build_path("qx_www"), {}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return site_of(dir);
}

TEST(read_only, catalogue_files_without_write_permission) {
  const auto expected = reference_site();
  test_support::scratch_dir dir;
  write_catalogue(dir.path());
  prepare_run(dir);
  std::map<std::string, std::string> before;
  for (const char* name : catalogue_names) {
    before[name] = dir.read(name);
    ASSERT_EQ(chmod((dir / name).c_str(), 0444), 0);
  }
  auto r = test_support::run_program(test_support::build_path("qx_www"), {}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(closing_line), std::string::npos) << r.out;
  EXPECT_EQ(site_of(dir), expected);
  for (const char* name : catalogue_names) {
    EXPECT_EQ(dir.read(name), before[name]) << name;
    struct stat st;
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << name;
  }
}

// Each catalogue file is a read-only bind mount of a file on a read-only tmpfs, in a mount
// namespace of this test process alone; writing to either is refused even for root. Where the
// sandbox allows no mounts, the test is skipped.
TEST(read_only, catalogue_files_on_a_read_only_file_system) {
  const auto expected = reference_site();
  if (unshare(CLONE_NEWNS) != 0) {
    GTEST_SKIP() << "no mount namespace here (" << std::strerror(errno) << ")";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "mounts cannot be made private here (" << std::strerror(errno) << ")";
  }
  test_support::scratch_dir store;  // the read-only file system
  test_support::scratch_dir dir;    // the run's folder
  if (mount("qx_ro", store.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
  }
  write_catalogue(store.path());
  std::map<std::string, std::string> before;
  for (const char* name : catalogue_names) before[name] = store.read(name);
  ASSERT_EQ(mount(nullptr, store.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  prepare_run(dir);
  bool bound = true;
  for (const char* name : catalogue_names) {
    dir.write(name, "");
    const std::string target = dir / name;
    bound = bound &&
            mount((store / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ASSERT_TRUE(bound) << std::strerror(errno);
  ASSERT_NE(access((dir / "galfilf.dat").c_str(), W_OK), 0) << "the mounted file is writable";

  auto r = test_support::run_program(test_support::build_path("qx_www"), {}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(closing_line), std::string::npos) << r.out;
  EXPECT_EQ(site_of(dir), expected);
  // btrutil reads them there too.
  for (const char* name : catalogue_names) {
    auto stat =
        test_support::run_program(test_support::build_path("btrutil"), {"stat", name}, dir.path());
    EXPECT_EQ(stat.exit_code, 0) << name << ": " << stat.err;
    auto save = test_support::run_program(test_support::build_path("btrutil"),
                                          {"save", name, "saved.seq"}, dir.path());
    EXPECT_EQ(save.exit_code, 0) << name << ": " << save.err;
  }
  for (const char* name : catalogue_names) EXPECT_EQ(dir.read(name), before[name]) << name;

  for (const char* name : catalogue_names) umount2((dir / name).c_str(), MNT_DETACH);
  umount2(store.path().c_str(), MNT_DETACH);
}

}  // namespace
