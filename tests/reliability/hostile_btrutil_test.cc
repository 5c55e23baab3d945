// btrutil under hostile conditions: special files and links as inputs and outputs, an output that
// is one of the command's own inputs (the same name, a symbolic or a hard link), a recovery that
// lost records beside an existing output, endless and huge inputs, closed standard descriptors.
// No case may hang (each run has a time limit), end by a signal, or replace anything but a
// regular file that is none of its inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/reliability/special_files.h"
#include "tests/support/catalogue.h"
#include "tests/support/program_run.h"

namespace {

using hostile::special;

// Each record is 8 bytes with a 4-byte integer key at its front that allows no duplicates, so
// every record loaded into one file needs its own key. The tests' length limit of 8 comes from
// here.
const char description[] =
    "record=8 variable=n key=1 page=512\n"
    "position=1 length=4 duplicates=n modifiable=n type=integer alternate=n manual=n null=n "
    "segment=n\n";
const char catalogue_text[] = "";  // an empty catalogue: no libraries, no files

// Builds the 8 bytes that the description calls for: the key in byte 0, zeros in bytes 1 to 3,
// then four 'r' fillers. record(2) is 02 00 00 00 72 72 72 72. The key must fit in one char. The
// string holds NUL bytes, so it has to be handled by its size and not as a C string.
std::string record(int key) {
  std::string r(8, 'r');
  r[0] = static_cast<char>(key);
  r[1] = r[2] = r[3] = '\0';
  return r;
}

// A folder with f.dat holding two records, their sequential file and a description.
void prepare(const test_support::scratch_dir& dir) {
  dir.write("f.des", description);
  // One sequential record is its length, a comma, the data and CR LF: 2 + 8 + 2 = 12 bytes. The
  // second record therefore starts at byte 12, and 0x1A follows the last.
  dir.write("good.seq", "8," + record(1) + "\r\n8," + record(2) + "\r\n\x1A");
  dir.write("cat.txt", catalogue_text);
  // The order matters: create makes f.dat from the description, and load then fills it with keys 1
  // and 2. The function returns void because the ASSERT macros need that.
  auto r = test_support::run_program(test_support::build_path("btrutil"),
                                     {"create", "f.dat", "f.des"}, dir.path(), 20);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = test_support::run_program(test_support::build_path("btrutil"), {"load", "good.seq", "f.dat"},
                                dir.path(), 20);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Runs with the scratch folder as working directory, so the tests pass bare names and can look for
// those same names in messages. The limit of 20 bounds a run that would otherwise wait for good,
// as a blocking open of a FIFO without a peer does.
test_support::program_result btrutil(const test_support::scratch_dir& dir,
                                     const std::vector<std::string>& args) {
  return test_support::run_program(test_support::build_path("btrutil"), args, dir.path(), 20);
}

struct command_case {
  const char* what;
  std::vector<std::string> args;  // "X" stands for the special file
};

// Works on a copy, so one table row can serve many runs. An argument is replaced when the whole of
// it is "X"; an X inside a longer name stays.
std::vector<std::string> with(const std::vector<std::string>& args, const std::string& x) {
  std::vector<std::string> out = args;
  for (auto& a : out) {
    if (a == "X") a = x;
  }
  return out;
}

TEST(hostile_btrutil, a_special_file_as_an_input_is_refused_at_once) {
  const command_case cases[] = {
      {"stat", {"stat", "X"}},
      {"stat --json", {"stat", "--json", "X"}},
      {"save's file", {"save", "X", "out.seq"}},
      {"load's sequential file", {"load", "X", "f.dat"}},
      {"load's file", {"load", "good.seq", "X"}},
      {"create's description", {"create", "new.dat", "X"}},
      {"catalogue's text", {"catalogue", "X", "out"}},
      {"verify", {"verify", "X"}},
      {"recover's file", {"recover", "X", "out.seq"}},
      {"clone's file", {"clone", "X", "new.dat"}},
  };
  for (const auto& c : cases) {
    for (special kind : {special::fifo, special::socket, special::zero_device, special::null_device,
                         special::block_device, special::directory}) {
      const std::string what = std::string(c.what) + " as " + hostile::special_name(kind);
      test_support::scratch_dir dir;
      prepare(dir);
      if (!hostile::make_special(dir / "x", kind)) continue;
      const auto before = dir.files();
      auto r = btrutil(dir, with(c.args, "x"));
      EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.err;
      EXPECT_EQ(r.err.rfind("btrutil: x", 0), 0u) << what << "\n" << r.err;
      EXPECT_EQ(dir.files(), before) << what;
      EXPECT_TRUE(hostile::still_special(dir / "x", kind)) << what;
    }
  }
}

// Commands whose "X" is the output. Two tests share this table: one aims X at special files, the
// other at links, and there each row must also succeed with a plain name.
const command_case output_cases[] = {
    {"save", {"save", "f.dat", "X"}},
    {"save --key", {"save", "f.dat", "X", "--key", "0"}},
    {"create", {"create", "X", "f.des"}},
    {"recover", {"recover", "f.dat", "X"}},
};

TEST(hostile_btrutil, special_outputs_are_written_in_place_or_refused_and_left_as_they_were) {
  struct kind_case {
    special kind;
    int exit_code;
    const char* message;  // a piece of the message; nullptr when none is expected
  };
  // The null device takes the output and counts as success. The full device can be opened but
  // fails on writing, so its message is the system's error, while the other four are refused by
  // their type.
  const kind_case kinds[] = {
      {special::null_device, 0, nullptr},
      {special::full_device, 1, "cannot write x: No space left on device"},
      {special::fifo, 1, "x is a FIFO"},
      {special::socket, 1, "x is a socket"},
      {special::block_device, 1, "x is a block device"},
      {special::directory, 1, "x is a directory"},
  };
  for (const auto& c : output_cases) {
    for (const auto& k : kinds) {
      const std::string what = std::string(c.what) + " to " + hostile::special_name(k.kind);
      test_support::scratch_dir dir;
      prepare(dir);
      if (!hostile::make_special(dir / "x", k.kind)) continue;
      const auto before = dir.files();
      auto r = btrutil(dir, with(c.args, "x"));
      EXPECT_EQ(r.exit_code, k.exit_code) << what << "\n" << r.err;
      if (k.message != nullptr) {
        EXPECT_NE(r.err.find(k.message), std::string::npos) << what << "\n" << r.err;
      } else {
        // Only a command's own notes (recover counts what it wrote), no refusal or failure.
        EXPECT_EQ(r.err.find("cannot"), std::string::npos) << what << "\n" << r.err;
        EXPECT_EQ(r.err.find("x is "), std::string::npos) << what << "\n" << r.err;
      }
      // Writing a temporary file and renaming it over x would give a good exit code yet turn the
      // device or FIFO into a regular file; this check catches that.
      EXPECT_TRUE(hostile::still_special(dir / "x", k.kind)) << what << ": replaced";
      EXPECT_EQ(dir.files(), before) << what << ": a file beside it was left or changed";
    }
  }
}

TEST(hostile_btrutil, the_catalogue_command_leaves_both_files_when_one_output_is_refused) {
  // The command has two outputs, and each in turn is the refused one. Whichever it handles first,
  // the refusal must come before the other is replaced, or its old text would be gone from the
  // later comparison.
  for (const char* refused : {"galfilf.dat", "galfill.dat"}) {
    test_support::scratch_dir dir;
    prepare(dir);
    dir.make_dir("out");
    dir.write("out/galfilf.dat", "old files");
    dir.write("out/galfill.dat", "old libraries");
    // The / binds tighter than the +, so this is the path of out with "/" and the file name
    // appended as text. The FIFO takes the place of the regular file written just above.
    ASSERT_TRUE(hostile::make_special(dir / "out" + "/" + refused, special::fifo));
    const auto before = dir.files();
    auto r = btrutil(dir, {"catalogue", "cat.txt", "out"});
    EXPECT_EQ(r.exit_code, 1) << refused << r.err;
    EXPECT_NE(r.err.find("is a FIFO"), std::string::npos) << r.err;
    EXPECT_EQ(dir.files(), before) << refused;
  }
}

// readlink adds no terminating NUL; the zeroed buffer, with its last byte held back, supplies it.
// A path that is no longer a link gives "", which differs from every target in the cases below.
std::string read_link(const std::string& path) {
  char target[4096] = {};
  return ::readlink(path.c_str(), target, sizeof target - 1) < 0 ? "" : target;
}

TEST(hostile_btrutil, a_link_as_output_has_its_file_replaced_and_stays_a_link) {
  struct link_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
    const char* file;  // where the content lands, relative to the folder
  };
  // A link's target is resolved from the folder holding that link. In the last case x leads to
  // sub/link, whose target "real" means sub/real and not a file beside x.
  const link_case cases[] = {
      {"to a file", {{"x", "real"}}, "real"},
      {"to a missing file", {{"x", "real"}}, "real"},
      {"through a chain", {{"x", "y"}, {"y", "sub/real"}}, "sub/real"},
      {"relative to its own folder", {{"x", "sub/link"}, {"sub/link", "real"}}, "sub/real"},
  };
  for (const auto& out : output_cases) {
    // The output a plain name gets.
    test_support::scratch_dir plain;
    prepare(plain);
    // The same command on a plain name sets the expected bytes, which requires its output to be
    // the same from one run to the next.
    ASSERT_EQ(btrutil(plain, with(out.args, "plain")).exit_code, 0);
    const std::string expected = plain.read("plain");
    for (const auto& c : cases) {
      const std::string what = std::string(out.what) + " through a link " + c.what;
      test_support::scratch_dir dir;
      prepare(dir);
      dir.make_dir("sub");
      // The label decides the setup here: the case with exactly this text starts with a dangling
      // link. Changing the label in the table alone would give it an old file too.
      if (std::string(c.what) != "to a missing file") dir.write(c.file, "old content");
      for (const auto& [name, target] : c.links) {
        ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
      }
      auto r = btrutil(dir, with(out.args, "x"));
      ASSERT_EQ(r.exit_code, 0) << what << "\n" << r.err;
      EXPECT_EQ(dir.read(c.file), expected) << what;
      for (const auto& [name, target] : c.links) {
        EXPECT_EQ(read_link(dir / name), target) << what << ": " << name;
      }
      // Nothing else is left: no temporary file beside the link or the file.
      std::size_t regular = 0;
      for (const auto& [name, bytes] : dir.files()) regular += name == c.file;
      EXPECT_EQ(regular, 1u) << what;
      // Both folders hold the four files of prepare() and one output, five in all. The links and
      // the folder sub must not be counted by files() for this to hold.
      EXPECT_EQ(dir.files().size(), plain.files().size()) << what;
    }
  }
}

// An output that is one of the command's inputs: the same name, a symbolic link to the input or
// a hard link to it (and, where the input is a FIFO, the same FIFO: were it read, it would hang).
// Each is refused with a usage error naming both before anything is read; every file is left as
// it was.
TEST(hostile_btrutil, an_output_that_is_an_input_is_refused_naming_both) {
  struct same_case {
    const char* what;
    std::vector<std::string> args;  // IN: the input's name, OUT: the output's
    const char* input;              // the file IN names
    const char* output;             // where the output lands when OUT is not an argument
  };
  const same_case cases[] = {
      {"save", {"save", "IN", "OUT"}, "f.dat", nullptr},
      {"save along a key", {"save", "IN", "OUT", "--key", "0"}, "f.dat", nullptr},
      {"recover", {"recover", "IN", "OUT"}, "f.dat", nullptr},
      {"recover --force", {"recover", "--force", "IN", "OUT"}, "f.dat", nullptr},
      {"clone", {"clone", "IN", "OUT"}, "f.dat", nullptr},
      {"create's description", {"create", "OUT", "IN"}, "f.des", nullptr},
      {"create's collating sequence", {"create", "OUT", "acs.des"}, "upper.alt", nullptr},
      {"load's sequential file", {"load", "IN", "OUT"}, "good.seq", nullptr},
      {"catalogue's text as galfilf.dat", {"catalogue", "IN", "out"}, "cat.txt", "out/galfilf.dat"},
      {"catalogue's text as galfill.dat", {"catalogue", "IN", "out"}, "cat.txt", "out/galfill.dat"},
      {"catalogue's description",
       {"catalogue", "cat.txt", "out", "IN", "lib.des"},
       "file.des",
       "out/galfill.dat"},
  };
  enum class kind { same_name, symbolic_link, hard_link, same_fifo };
  const std::pair<kind, const char*> kinds[] = {{kind::same_name, "the same name"},
                                                {kind::symbolic_link, "a symbolic link"},
                                                {kind::hard_link, "a hard link"},
                                                {kind::same_fifo, "the same FIFO"}};
  for (const auto& c : cases) {
    for (const auto& [k, kind_name] : kinds) {
      const std::string what = std::string(c.what) + ", output " + kind_name;
      test_support::scratch_dir dir;
      prepare(dir);
      dir.make_dir("out");
      dir.write("file.des", description);  // records of another length: it would be refused
      dir.write("lib.des", description);
      std::string upper(1, '\xAC');
      upper += "UPPER   ";
      for (int i = 0; i < 256; ++i) upper += static_cast<char>(i >= 'a' && i <= 'z' ? i - 32 : i);
      dir.write("upper.alt", upper);
      dir.write("acs.des",
                "record=8 variable=n key=1 page=512\n"
                "position=1 length=4 duplicates=n modifiable=n type=string alternate=y manual=n "
                "null=n segment=n\nname=upper.alt\n");
      std::string input = c.input;
      const std::string output = c.output != nullptr ? c.output : "o";
      if (k == kind::same_fifo) {
        ::unlink((dir / input).c_str());
        ASSERT_EQ(::mkfifo((dir / input).c_str(), 0644), 0) << what;
      }
      if (k == kind::same_name || k == kind::same_fifo) {
        if (c.output != nullptr) {
          // The input is given under the output's name.
          ASSERT_EQ(std::rename((dir / input).c_str(), (dir / output).c_str()), 0) << what;
          input = output;
        }
      } else if (k == kind::symbolic_link) {
        ASSERT_EQ(::symlink((dir / input).c_str(), (dir / output).c_str()), 0) << what;
      } else {
        ASSERT_EQ(::link((dir / input).c_str(), (dir / output).c_str()), 0) << what;
      }
      const bool same_name = k == kind::same_name || k == kind::same_fifo;
      const std::string out_name = c.output == nullptr && same_name ? input : output;
      std::vector<std::string> args = c.args;
      for (auto& a : args) {
        if (a == "IN") a = input;
        if (a == "OUT") a = out_name;
      }
      const auto before = k == kind::same_fifo ? std::map<std::string, std::string>() : dir.files();
      auto r = btrutil(dir, args);
      EXPECT_EQ(r.exit_code, 2) << what << "\n" << r.err;
      const std::string message = "btrutil: " + (c.output != nullptr ? output : out_name) +
                                  " is the input " + input +
                                  " (the same file); nothing read, nothing written\n";
      EXPECT_EQ(r.err.rfind(message, 0), 0u) << what << "\n" << r.err;
      if (k != kind::same_fifo) {
        EXPECT_EQ(dir.files(), before) << what << ": a file changed";
      }
      if (k == kind::symbolic_link) {
        EXPECT_EQ(read_link(dir / output), dir / c.input) << what << ": the link was replaced";
      }
      if (k == kind::same_fifo) {
        struct stat info;
        EXPECT_TRUE(::stat((dir / input).c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << what;
      }
    }
  }
}

TEST(hostile_btrutil, the_catalogue_command_refuses_two_outputs_that_are_one_file) {
  for (const bool hard : {false, true}) {
    test_support::scratch_dir dir;
    prepare(dir);
    dir.make_dir("out");
    dir.write("out/galfill.dat", "old libraries");
    if (hard) {
      ASSERT_EQ(::link((dir / "out/galfill.dat").c_str(), (dir / "out/galfilf.dat").c_str()), 0);
    } else {
      ASSERT_EQ(::symlink("galfill.dat", (dir / "out/galfilf.dat").c_str()), 0);
    }
    const auto before = dir.files();
    auto r = btrutil(dir, {"catalogue", "cat.txt", "out"});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err.rfind("btrutil: out/galfilf.dat and out/galfill.dat are the same file; "
                          "nothing read, nothing written\n",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(dir.files(), before);
  }
}

TEST(hostile_btrutil, the_catalogue_command_replaces_neither_file_when_the_second_fails) {
  // galfill.dat is written first; a full disk under galfilf.dat must leave both as they were.
  test_support::scratch_dir dir;
  prepare(dir);
  dir.make_dir("out");
  dir.write("out/galfill.dat", "old libraries");
  if (!hostile::make_special(dir / "out/galfilf.dat", special::full_device)) {
    GTEST_SKIP() << "no full device here";
  }
  auto r = btrutil(dir, {"catalogue", "cat.txt", "out"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("out/galfill.dat"), "old libraries");
  EXPECT_TRUE(hostile::still_special(dir / "out/galfilf.dat", special::full_device));
}

// A file of 200 records over several data pages, its last page cut off: recover finds 150.
void prepare_cut_file(const test_support::scratch_dir& dir) {
  std::string seq;
  for (int i = 0; i < 200; ++i) seq += "8," + record(i % 256) + "\r\n";
  dir.write("many.seq", seq + "\x1A");
  ASSERT_EQ(btrutil(dir, {"create", "cut.dat", "f.des"}).exit_code, 0);
  ASSERT_EQ(btrutil(dir, {"load", "many.seq", "cut.dat"}).exit_code, 0);
  const std::string whole = dir.read("cut.dat");
  dir.write("cut.dat", whole.substr(0, whole.size() - 512));
}

TEST(hostile_btrutil, a_recovery_that_lost_records_replaces_no_existing_file_unless_forced) {
  test_support::scratch_dir reference;
  prepare(reference);
  prepare_cut_file(reference);
  ASSERT_EQ(btrutil(reference, {"recover", "cut.dat", "salvage"}).exit_code, 1);
  const std::string salvage = reference.read("salvage");
  ASSERT_FALSE(salvage.empty());
  struct recover_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> before;  // files there before the run
    const char* link_to;  // o is made a symbolic link to this file, when given
    std::vector<std::pair<std::string, std::string>> after;  // the files after it
    const char* written_to;                                  // the name the message gives
    bool left;  // the message says o was left as it was
  };
  const recover_case cases[] = {
      {"no output yet", {"recover", "cut.dat", "o"}, {}, nullptr, {{"o", salvage}}, "o", false},
      {"an output there",
       {"recover", "cut.dat", "o"},
       {{"o", "old"}},
       nullptr,
       {{"o", "old"}, {"o.salvage", salvage}},
       "o.salvage",
       true},
      {"an output and a salvage there",
       {"recover", "cut.dat", "o"},
       {{"o", "old"}, {"o.salvage", "older"}},
       nullptr,
       {{"o", "old"}, {"o.salvage", "older"}, {"o.salvage.2", salvage}},
       "o.salvage.2",
       true},
      {"forced",
       {"recover", "--force", "cut.dat", "o"},
       {{"o", "old"}},
       nullptr,
       {{"o", salvage}},
       "o",
       false},
      {"a link to an existing file",
       {"recover", "cut.dat", "o"},
       {{"sub/real", "old"}},
       "sub/real",
       {{"sub/real", "old"}, {"sub/real.salvage", salvage}},
       "sub/real.salvage",
       true},
  };
  for (const auto& c : cases) {
    test_support::scratch_dir dir;
    prepare(dir);
    prepare_cut_file(dir);
    dir.make_dir("sub");
    for (const auto& [name, bytes] : c.before) dir.write(name, bytes);
    if (c.link_to != nullptr) {
      ASSERT_EQ(::symlink(c.link_to, (dir / "o").c_str()), 0);
    }
    auto before = dir.files();
    auto r = btrutil(dir, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    const std::string report = std::string("btrutil: cut.dat: 150 records written to ") +
                               c.written_to + ", the control record counts 200" +
                               (c.left ? "; o was left as it was (--force replaces it)" : "") +
                               "\n";
    EXPECT_NE(r.err.find(report), std::string::npos) << c.what << "\n" << r.err;
    for (const auto& [name_after, bytes] : c.after) before[name_after] = bytes;
    EXPECT_EQ(dir.files(), before) << c.what;
    if (c.link_to != nullptr) {
      EXPECT_EQ(read_link(dir / "o"), c.link_to) << c.what;
    }
  }
  // A recovery that lost nothing replaces the output as save does.
  test_support::scratch_dir whole;
  prepare(whole);
  whole.write("o", "old");
  auto r = btrutil(whole, {"recover", "f.dat", "o"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(whole.read("o"), whole.read("good.seq"));
  EXPECT_FALSE(whole.exists("o.salvage"));
}

// A sparse file: a huge input that takes no room on disk, all zero bytes after its start.
bool write_sparse(const std::string& path, const std::string& start, off_t size) {
  // The start is written first, and ftruncate then extends the file to its full size; the stretch
  // in between reads as zeros without being stored. A short write counts as failure, and the
  // descriptor is closed either way.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size()) &&
                  ::ftruncate(fd, size) == 0;
  ::close(fd);
  return ok;
}

TEST(hostile_btrutil, endless_and_huge_inputs_end_at_once) {
  constexpr off_t huge = off_t{64} << 30;  // 64 GiB, sparse
  struct input_case {
    const char* what;
    std::vector<std::string> args;  // X: the input
    std::string start;              // its first bytes; zeros follow up to `huge`
    std::vector<std::string> message;
  };
  const input_case cases[] = {
      {"a length of 99999999999",
       {"load", "X", "f.dat"},
       "99999999999,abc\r\n",
       {"x: record 1 (byte 0): record length above 8", "f.dat"}},
      {"a length of a million digits",
       {"load", "X", "f.dat"},
       std::string(1000000, '9'),
       {"x: record 1 (byte 0): record length above 8"}},
      {"a length above the record length after good records",
       {"load", "X", "f.dat"},
       "8," + record(3) + "\r\n9,",
       {"x: record 2 (byte 12): record length above 8"}},
      {"zero bytes", {"load", "X", "f.dat"}, "", {"x: record 1 (byte 0)", "byte 0x00"}},
      {"zero bytes after a good record",
       {"load", "X", "f.dat"},
       "8," + record(3) + "\r\n",
       {"x: record 2 (byte 12)", "byte 0x00"}},
      {"a description", {"create", "new.dat", "X"}, description, {"x", "longer than"}},
      {"a catalogue text", {"catalogue", "X", "out"}, "", {"x", "longer than"}},
  };
  for (const auto& c : cases) {
    test_support::scratch_dir dir;
    prepare(dir);
    if (!write_sparse(dir / "x", c.start, huge)) GTEST_SKIP() << "no sparse files here";
    const std::string before = dir.read("f.dat");
    auto r = btrutil(dir, with(c.args, "x"));
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    for (const auto& piece : c.message) {
      EXPECT_NE(r.err.find(piece), std::string::npos) << c.what << "\n" << r.err;
    }
    EXPECT_EQ(dir.read("f.dat"), before) << c.what;
    EXPECT_FALSE(dir.exists("new.dat")) << c.what;
    EXPECT_FALSE(dir.exists("out")) << c.what;
  }
}

TEST(hostile_btrutil, closed_standard_descriptors) {
  // With standard output closed, an output file could otherwise take descriptor 1 and get the
  // command's report inside it.
  test_support::scratch_dir reference;
  prepare(reference);
  ASSERT_EQ(btrutil(reference, {"catalogue", "cat.txt", "out"}).exit_code, 0);
  ASSERT_EQ(btrutil(reference, {"save", "f.dat", "out.seq"}).exit_code, 0);
  // A newly opened file gets the lowest free descriptor, so each set leaves different standard
  // numbers open to being taken by a data file.
  for (const std::vector<int>& closed :
       std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}}) {
    std::string what = "closed:";
    for (int d : closed) what += " " + std::to_string(d);
    test_support::scratch_dir dir;
    prepare(dir);
    const auto program = test_support::build_path("btrutil");
    EXPECT_EQ(hostile::run_with_closed(program, {"catalogue", "cat.txt", "out"}, dir.path(), closed)
                  .exit_code,
              0)
        << what;
    EXPECT_EQ(hostile::run_with_closed(program, {"save", "f.dat", "out.seq"}, dir.path(), closed)
                  .exit_code,
              0)
        << what;
    EXPECT_EQ(
        hostile::run_with_closed(program, {"stat", "missing.dat"}, dir.path(), closed).exit_code, 1)
        << what;
    // The runs repeat the reference's two commands, and the failing stat adds no file. Contents
    // are compared too, so a report line that strayed into an output shows up here.
    EXPECT_EQ(dir.files(), reference.files()) << what;
  }
}

// Standard output into a pipe nobody reads any more: no command is ended by a signal, and the files
// it writes are written.
TEST(hostile_btrutil, standard_output_into_a_broken_pipe) {
  test_support::scratch_dir dir;
  prepare(dir);
  const auto program = test_support::build_path("btrutil");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"stat", "f.dat"},
                                             {"stat", "--json", "f.dat"},
                                             {"--help"},
                                             {"catalogue", "cat.txt", "out"}}) {
    auto r = hostile::run_into_broken_pipe(program, args, dir.path());
    // A report that could not be delivered may count as a failure (1); never a signal (-1).
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << args[0] << ": exit " << r.exit_code;
  }
  EXPECT_TRUE(dir.exists("out/galfilf.dat"));
}

}  // namespace
