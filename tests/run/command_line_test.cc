// Whole-program tests of the command line: --help and --version, given alone, print their text and
// leave the folder exactly as it was; every other command line is ignored and the run goes on.
#include "run/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dos/file_system.h"
#include "run/configuration.h"
#include "run/run.h"
#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/run_fixture.h"

namespace {

namespace fs = std::filesystem;

// Every entry below a folder, the folder itself included: its path, kind, permissions, size,
// modification time and contents (or link target), one line each in a fixed order.
std::string full_listing(const std::string& root) {
  std::vector<std::string> lines;
  auto describe = [&](const fs::path& path) {
    struct stat info;
    // lstat describes a link itself and not its target, which is what lets the link branch below
    // be reached. A path it cannot read adds no line to the listing.
    if (lstat(path.c_str(), &info) != 0) return;
    std::string line =
        fs::relative(path, root).string() + " mode " + std::to_string(info.st_mode) + " size " +
        std::to_string(info.st_size) + " mtime " + std::to_string(info.st_mtim.tv_sec) + "." +
        std::to_string(info.st_mtim.tv_nsec) + " links " + std::to_string(info.st_nlink);
    if (S_ISREG(info.st_mode)) {
      std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f) {
        // The string is sized from the reported file size and then cut to what was really read, so
        // a short read leaves no padding NULs in the listing.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
      }
      line += " bytes " + bytes;
    } else if (S_ISLNK(info.st_mode)) {
      line += " to " + fs::read_symlink(path).string();
    }
    lines.push_back(line);
  };
  // The iterator below does not yield the root, so it is described on its own. Its modification
  // time matters: a file created here and removed again leaves the same names but can still move
  // that time.
  describe(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) describe(entry.path());
  // Directory iteration has no fixed order, so two listings of an unchanged folder could differ
  // without the sort.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// A folder as a board's working folder stands before a run: configuration, catalogue, heads, the
// site of an earlier run, its log and journal.
void fill_board(const test_support::scratch_dir& dir) {
  dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\nLIBHEAD=libhead.htm\r\n");
  dir.write("libhead.htm", "<HTML><BODY>\r\n");
  test_support::library_spec l;
  l.library = "GAMES";
  test_support::file_spec f;
  f.library = "GAMES";
  f.name = "CHESS.ZIP";
  test_support::write_catalogue(dir.path(), {l}, {f});
  dir.write("web/index.htm", "an old index\r\n");
  dir.write("web/games.htm", "an old page\r\n");
  dir.make_dir("web/empty");
  dir.write("qx_www.log", "the log of an earlier run\r\n");
  dir.write("CATASTRO.TXT", "an old fatal error\r\n");
  // The target is stored as relative text and resolved from the link's own folder, so it reads the
  // same in each scratch directory.
  fs::create_symlink("web/index.htm", dir / "latest");
}

TEST(command_line, help_and_version_print_their_text_and_touch_no_file) {
  struct {
    const char* argument;
    bool board;  // in a board's folder, else in an empty one
  } cases[] = {{"--help", true}, {"--version", true}, {"--help", false}, {"--version", false}};
  for (const auto& c : cases) {
    test_support::scratch_dir dir;
    if (c.board) fill_board(dir);
    const std::string before = full_listing(dir.path());
    auto result =
        test_support::run_program(test_support::build_path("qx_www"), {c.argument}, dir.path());
    EXPECT_EQ(result.exit_code, 0) << c.argument;
    EXPECT_EQ(result.err, "") << c.argument;
    EXPECT_EQ(full_listing(dir.path()), before) << c.argument << (c.board ? " (board)" : "");
    if (std::string(c.argument) == "--version") {
      EXPECT_EQ(result.out, "qx_www (Vellumry 1.40)\n");
    } else {
      EXPECT_EQ(result.out.rfind("Usage: qx_www [--help | --version]\n", 0), 0u) << result.out;
      for (const char* word : {"qx_www.cfg", "galfilf.dat", "galfill.dat", "qx_www.log",
                               "CATASTRO.TXT", "qx_www(1)", "man qx_www"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
      }
      EXPECT_EQ(result.out.find('\r'), std::string::npos) << "the console has plain line feeds";
      // Every key of the configuration, in the list after its heading, up to the empty line.
      const std::string heading = "The keys of qx_www.cfg, one KEY=value a line:\n";
      const std::size_t list = result.out.find(heading);
      ASSERT_NE(list, std::string::npos) << result.out;
      std::istringstream words(result.out.substr(
          list + heading.size(), result.out.find("\n\n", list) - list - heading.size()));
      std::vector<std::string> listed;
      for (std::string word; words >> word;) listed.push_back(word);
      const auto keys = configuration_keys();
      EXPECT_EQ(listed, std::vector<std::string>(keys.begin(), keys.end())) << result.out;
    }
  }
}

TEST(command_line, help_and_version_reach_no_file_service) {
  // The whole program, handed file services that end it on any use.
  for (const char* argument : {"--help", "--version"}) {
    // Any use of the file services ends the child with 99 before it can answer.
    class refusing_files : public dos::file_system {
      std::unique_ptr<dos::byte_sink> create(const std::string&) override { std::_Exit(99); }
      std::unique_ptr<dos::byte_sink> open_append(const std::string&) override { std::_Exit(99); }
      std::unique_ptr<dos::byte_source> open_read(const std::string&) override { std::_Exit(99); }
      std::optional<std::int64_t> file_size(const std::string&) override { std::_Exit(99); }
      bool make_directory(const std::string&) override { std::_Exit(99); }
      std::optional<std::vector<std::string>> folder_names(const std::string&) override {
        std::_Exit(99);
      }
    };
    test_support::scratch_dir dir;
    auto result = test_support::run_child(dir.path(), 60, [&] {
      static refusing_files files;
      run_options options;
      options.files = &files;
      std::string program = "qx_www", given = argument;
      char* argv[] = {program.data(), given.data(), nullptr};
      std::_Exit(qx_www_main(2, argv, options));
    });
    EXPECT_EQ(result.exit_code, 0) << argument << result.err;
  }
}

TEST(command_line, a_text_that_cannot_be_written_is_not_success) {
  test_support::scratch_dir dir;
  auto result = test_support::run_child(dir.path(), 60, [] {
    int full = open("/dev/full", O_WRONLY);
    // Opening /dev/full succeeds but writing to it fails as on a full disk. Putting it on
    // descriptor 1 makes standard output fail, and 97 marks a setup that could not be made.
    if (full < 0 || dup2(full, 1) < 0) std::_Exit(97);
    const char* argv[] = {"qx_www", "--help", nullptr};
    std::_Exit(answer_command_line(2, argv).value_or(98));
  });
  if (result.exit_code == 97) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "qx_www: could not write to standard output\n");
}

TEST(command_line, every_other_command_line_is_ignored) {
  // These are near misses: other case, short form, missing dashes, a trailing equals sign, or a
  // valid option with company. The last is one empty argument, which still counts as an argument.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--HELP"}, {"-h"}, {"help"}, {"--help", "--version"}, {"--version", "x"}, {"--help="}, {""}};
  run_fixture plain(false);
  fill_board(plain.dir);
  auto expected = plain.run();
  // Both checks stop the test early, since a reference run that failed or broke off would let
  // equally broken runs below compare as equal.
  ASSERT_EQ(expected.exit_code, 0) << expected.out;
  ASSERT_NE(expected.out.find(test_support::closing_line), std::string::npos);
  for (const auto& arguments : command_lines) {
    // Each command line gets a freshly filled board, because a full run writes into its folder and
    // would change the start of the next one.
    run_fixture run(false);
    fill_board(run.dir);
    auto result =
        test_support::run_program(test_support::build_path("qx_www"), arguments, run.dir.path());
    EXPECT_EQ(result.exit_code, expected.exit_code) << arguments[0];
    EXPECT_EQ(result.out, expected.out) << arguments[0];
    EXPECT_EQ(run.dir.files(), plain.dir.files()) << arguments[0];
  }
}

}  // namespace
