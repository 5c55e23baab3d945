// The folder of a run's temporary files: TMPDIR when it is set and outside the site, otherwise the
// folder that holds the site, links followed where they make a folder the site or one inside it;
// and a file made there has no name.
#include "dos/temporary_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder, the working directory while the test runs.
struct scratch_folder {
  test_support::scratch_dir dir;
  fs::path path = fs::canonical(dir.path());
  fs::path before = fs::current_path();
  scratch_folder() { fs::current_path(path); }
  ~scratch_folder() { fs::current_path(before); }
};

TEST(temporary_folder, is_tmpdir_outside_the_site_else_the_folder_that_holds_the_site) {
  scratch_folder scratch;
  fs::create_directories("board/site/sub");
  fs::create_directories("spool");
  fs::create_directory_symlink("board/site", "link-to-site");
  fs::create_directory_symlink(".", "board/site/here");
  const std::string root = scratch.path.string();
  struct {
    const char* tmpdir;
    std::string site;
    std::string expected;
  } cases[] = {
      {"", "site", "."},
      {"", "site/", "."},
      {"", "board/site", "board"},
      {"", "./board/site", "board"},
      {"", root + "/board/site", root + "/board"},
      {"", ".", fs::path(root).parent_path().string()},
      {"", "board/site/..", "."},
      {"", "", fs::path(root).parent_path().string()},
      {"spool", "board/site", "spool"},
      {"/var/tmp", "board/site", "/var/tmp"},
      {"board", "board/site", "board"},
      {"board/site", "board/site", "board"},                   // the site itself
      {"board/site/sub", "board/site", "board"},               // inside it
      {"link-to-site/sub", "board/site", "board"},             // inside it through a link
      {"board/site/sub", "link-to-site", "."},                 // the folder that holds the link
      {"board/site-other", "board/site", "board/site-other"},  // a name that begins alike
      {"", "board/site/here", root + "/board"},  // a link that makes its parent the site
      {"spool", ".", fs::path(root).parent_path().string()},  // in the site: the working folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos::temporary_folder(c.tmpdir, c.site), c.expected)
        << "TMPDIR=" << c.tmpdir << " WEBSUB=" << c.site;
  }
}

TEST(temporary_folder, a_file_made_there_has_no_name) {
  scratch_folder scratch;
  const int descriptor = dos::temporary_file::make_unnamed(".");
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(::write(descriptor, "x", 1), 1);
  EXPECT_TRUE(fs::is_empty("."));
  ::close(descriptor);
  EXPECT_EQ(dos::temporary_file::make_unnamed("missing"), -1);
}

}  // namespace
