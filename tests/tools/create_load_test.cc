// btrutil create and load run as a process: files built from description and sequential files
// give back, through save, exactly the records loaded, in physical order and along every key;
// bad description and sequential files are refused with their messages and change no file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/btrieve/writer_fixture.h"
#include "tests/support/samples.h"

namespace {

namespace fs = std::filesystem;
using namespace writer_fixture;
using bytes = std::vector<std::uint8_t>;

// An exit_code of -1 stands for a command that did not end by a normal exit.
struct result {
  int exit_code = -1;
  std::string out, err;
};

// Reads in binary, so CR LF pairs and 0x1A bytes arrive unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream closes on return, so a command started afterwards sees
// the whole text.
void spill(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Empties the directory before use, because a test stopped by a failed ASSERT leaves its files
// behind. The name must be unique among tests that may run at the same time, or one would delete
// the files of another.
fs::path work_dir(const std::string& name) {
  const fs::path dir = fs::path(QX_BUILD_DIR) / "tests" / "create_load_work" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Makes one shell word of the text. A single quote inside closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs btrutil through the shell from inside dir, so the tests can pass bare file names and
// messages show them without a path. The output goes to two files in dir, which are deleted before
// returning; the error tests count the files in the directory and would otherwise find two too
// many.
result run(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  std::string command =
      "cd " + quote(dir.string()) + " && " + quote(std::string(QX_BUILD_DIR) + "/btrutil");
  for (const auto& a : args) command += " " + quote(a);
  command += " >" + quote(out.string()) + " 2>" + quote(err.string());
  const int status = std::system(command.c_str());
  result r;
  // std::system returns a wait status, not the exit code itself, so it has to be unpacked. A
  // process ended by a signal has no exit code and gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Writes each record as its length in decimal, a comma, the bytes and CR LF, with one 0x1A after
// the last. The bytes abc become "3,abc" and CR LF. Nothing in the data is escaped, since the
// length tells where it ends.
std::string sequential(const std::vector<bytes>& records) {
  std::string s;
  for (const auto& r : records) {
    s += std::to_string(r.size()) + ",";
    s.append(r.begin(), r.end());
    s += "\r\n";
  }
  return s + "\x1A";
}

// The description of a definition made by make_definition, in the classic element order.
std::string describe(const file_plan& plan, const btrieve::file_definition& def) {
  using namespace btrieve;
  // Indexed by the segment's type code, so the order matters. The empty entries at 12 and 13 keep
  // "unsigned binary" at 14 and "autoincrement" at 15; a code above 15 would read past the array.
  const char* names[] = {"string",  "integer", "float",           "date",
                         "time",    "decimal", "money",           "logical",
                         "numeric", "bfloat",  "lstring",         "zstring",
                         "",        "",        "unsigned binary", "autoincrement"};
  std::string d = "version=" + std::to_string(plan.version) + "\n";
  d += "record=" + std::to_string(def.record_length) + " variable=" + (def.variable ? "y" : "n") +
       "\nkey=" + std::to_string(def.keys.size()) + " page=" + std::to_string(def.page_size) + "\n";
  bool alternate = false;
  for (const auto& k : def.keys) {
    for (const auto& s : k.segments) {
      // Turns one flag bit of the current segment into the y or n of an element.
      auto yn = [&](std::uint16_t f) { return (s.flags & f) ? "y" : "n"; };
      d += "position=" + std::to_string(s.position) + " length=" + std::to_string(s.length) +
           " duplicates=" + yn(flag_duplicates) + " modifiable=n type=" + names[s.type] +
           " descending=" + yn(flag_descending) + " alternate=" + yn(flag_alternate);
      // This element is written for version 6 only, and its place between alternate= and manual=
      // matters because create refuses elements that are out of order.
      if (plan.version == 6) d += std::string(" caseinsensitive=") + yn(flag_numbered_acs);
      d += std::string(" manual=n null=n segment=") + yn(flag_segmented) + "\n";
      alternate = alternate || (s.flags & flag_alternate);
    }
  }
  // The collating file is named once, at the end, however many segments use it. The name has to
  // match the file the round trip writes beside the description.
  if (alternate) d += "name=upper.alt\n";
  return d;
}

// Lays out the collating file as the byte 0xAC, a name of exactly eight characters and then the
// weights. Appending eight spaces and cutting at eight pads a short name and trims a long one: a
// name of five letters gets three spaces.
void write_acs(const fs::path& path) {
  const btrieve::acs_table t = upper_acs();
  std::string s = "\xAC";
  s += (t.name + "        ").substr(0, 8);
  s.append(t.weights.begin(), t.weights.end());
  spill(path, s);
}

// Reads a sequential file as save writes it.
std::vector<bytes> records_of(const std::string& s) {
  std::vector<bytes> out;
  std::size_t at = 0;
  // The 0x1A ends the file only where a length would start. Inside a record it is data and is
  // stepped over with the rest.
  while (at < s.size() && s[at] != 0x1A) {
    const std::size_t comma = s.find(',', at);
    if (comma == std::string::npos) break;
    const std::size_t n = std::stoul(s.substr(at, comma - at));
    out.emplace_back(s.begin() + static_cast<long>(comma + 1),
                     s.begin() + static_cast<long>(comma + 1 + n));
    // Steps over the data and its CR LF. For "3,abc" at position 0 the comma is at 1 and n is 3,
    // so the next record starts at 1 + 1 + 3 + 2 = 7.
    at = comma + 1 + n + 2;
  }
  return out;
}

// One such segment rules out the whole plan, since describe would write type= with nothing after
// it and create could not rebuild the definition.
bool describable(const file_plan& plan) {
  for (const auto& k : plan.keys) {
    for (const auto& s : k.segments) {
      if (s.type == btrieve::type_unsigned13) return false;  // no type name for it
    }
  }
  return true;
}

// Each file_plan becomes a test of its own, and its name serves as the test name and as the work
// directory.
class create_load_round_trip : public ::testing::TestWithParam<file_plan> {};

TEST_P(create_load_round_trip, save_gives_back_the_records) {
  const file_plan& plan = GetParam();
  // The skip comes before work_dir, so a plan passed over leaves no directory behind.
  if (!describable(plan)) GTEST_SKIP() << "a key type without a description name";
  const fs::path dir = work_dir(plan.name);
  const btrieve::file_definition def = make_definition(plan);
  spill(dir / "f.des", describe(plan, def));
  write_acs(dir / "upper.alt");
  result r = run(dir, {"create", "f.dat", "f.des"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Two loads: the second appends to what the first left.
  const std::size_t half = plan.records / 2;
  // All records are made in one go and then split, so positions in this list stay valid for both
  // loads. With an odd count the second load gets the extra record: 5 splits into 2 and 3.
  const std::vector<bytes> all = make_records(plan, def, 0, plan.records);
  spill(dir / "a.seq", sequential({all.begin(), all.begin() + static_cast<long>(half)}));
  spill(dir / "b.seq", sequential({all.begin() + static_cast<long>(half), all.end()}));
  r = run(dir, {"load", "a.seq", "f.dat"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The second load uses the classic upper-case spelling with a dash, so both forms are run on
  // each plan.
  r = run(dir, {"-LOAD", "b.seq", "f.dat"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  r = run(dir, {"save", "f.dat", "out.seq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Equal only if the second load put its records after those of the first and changed none of
  // them.
  EXPECT_EQ(records_of(slurp(dir / "out.seq")), all) << "physical order";
  for (std::size_t k = 0; k < plan.keys.size(); ++k) {
    r = run(dir, {"save", "f.dat", "out.seq", "--key", std::to_string(k)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<bytes> expected;
    // expected_order gives positions in the full list, worked out from the plan and not from the
    // file, so the order that save produces is checked against an independent answer.
    for (std::size_t i : expected_order(plan, k)) expected.push_back(all[i]);
    EXPECT_EQ(records_of(slurp(dir / "out.seq")), expected) << "key " << k;
  }
  fs::remove_all(dir);
}

// The plan names are used as they are, so they must be unique and hold only characters that
// GoogleTest allows in test names.
INSTANTIATE_TEST_SUITE_P(plans, create_load_round_trip, ::testing::ValuesIn(standard_plans()),
                         [](const auto& info) { return std::string(info.param.name); });

// Bad inputs: each case runs one command against a file holding two records and must fail
// with exit code 1, a message holding every expected piece, and the file unchanged.
struct bad_input {
  // Also becomes the directory and test name with each character that is not a letter or digit
  // turned into '_', so two names must differ in more than punctuation.
  const char* name;
  std::vector<std::string> args;
  // The load cases leave this empty; bad.des is written all the same, which keeps the number of
  // files equal for all cases.
  std::string description;  // written to bad.des
  std::string seq;          // written to bad.seq
  std::vector<std::string> message;
};

// Two keys share the 8 bytes: an integer in bytes 1 to 4 that must be unique, and a string in
// bytes 5 to 8 that may repeat. The duplicate cases depend on the first being unique.
const std::string good_description =
    "record=8 variable=n key=2 page=512\n"
    "position=1 length=4 duplicates=n modifiable=n type=integer alternate=n manual=n null=n "
    "segment=n\n"
    "position=5 length=4 duplicates=y modifiable=n type=string alternate=n manual=n null=n "
    "segment=n\n";

// Puts the key in the first of four bytes, leaves the other three zero and adds the text. Four
// letters give the 8 bytes good_description asks for; rec(6, "ddd") gives 7, for the wrong-length
// case.
std::string rec(int key, const char* text) {
  std::string r(4, '\0');
  r[0] = static_cast<char>(key);
  return r + text;
}

// "byte 12" counts from zero: the first record takes 2 bytes for "8,", 8 of data and 2 for CR LF.
// The 20 that follows is also more than the file has left, yet the message expected is the one
// about the record length, so that check must come first. The two duplicate cases differ in who
// holds the key: record 1 of f.dat already has key 1, while key 5 is held by record 1 of the file
// being loaded.
const bad_input bad_inputs[] = {
    {"unknown keyword",
     {"create", "f.dat", "bad.des"},
     "record=8 variable=n\ncolour=red key=0 page=512\n",
     "",
     {"bad.des:2:", "colour=red", "unknown keyword"}},
    {"element out of order",
     {"create", "f.dat", "bad.des"},
     "record=8 key=0 variable=n page=512\n",
     "",
     {"bad.des:1:", "key=0", "out of order", "variable="}},
    {"replace=n on an existing file",
     {"-CREATE", "f.dat", "bad.des"},
     "record=8 variable=n key=0 page=512 replace=n\n",
     "",
     {"f.dat", "already exists", "replace=n"}},
    {"length runs past the end",
     {"load", "bad.seq", "f.dat"},
     "",
     "8," + rec(5, "cccc") + "\r\n8," + rec(6, "dd"),
     {"bad.seq", "record 2", "runs past the end"}},
    {"length above the file's record length",
     {"load", "bad.seq", "f.dat"},
     "",
     "8," + rec(5, "cccc") + "\r\n20," + rec(6, "ddddd") + "\r\n\x1A",
     {"bad.seq", "record 2 (byte 12)", "record length above 8", "f.dat"}},
    {"missing CR LF",
     {"load", "bad.seq", "f.dat"},
     "",
     "8," + rec(5, "cccc") + "\n",
     {"bad.seq", "record 1", "missing CR LF"}},
    {"duplicate of an existing record in a unique key",
     {"load", "bad.seq", "f.dat"},
     "",
     "8," + rec(5, "cccc") + "\r\n8," + rec(1, "dddd") + "\r\n\x1A",
     {"bad.seq", "record 2", "status 5", "key 0", "record 1 of f.dat"}},
    {"duplicate within the loaded records",
     {"load", "bad.seq", "f.dat"},
     "",
     "8," + rec(5, "cccc") + "\r\n8," + rec(6, "dddd") + "\r\n8," + rec(5, "eeee") + "\r\n\x1A",
     {"bad.seq", "record 3", "status 5", "key 0", "held by record 1)"}},
    {"wrong length for a fixed-length file",
     {"load", "bad.seq", "f.dat"},
     "",
     "8," + rec(5, "cccc") + "\r\n7," + rec(6, "ddd") + "\r\n\x1A",
     {"bad.seq", "record 2", "status 22", "7 bytes"}},
    {"sequential file missing",
     {"load", "missing.seq", "f.dat"},
     "",
     "",
     {"missing.seq", "cannot open"}},
};

// GoogleTest finds this by the parameter's type and shows the case's name in its reports, not the
// raw bytes of the struct.
void PrintTo(const bad_input& b, std::ostream* os) { *os << b.name; }

class create_load_errors : public ::testing::TestWithParam<bad_input> {};

TEST_P(create_load_errors, refused_with_message_and_no_change) {
  const bad_input& b = GetParam();
  std::string dirname = b.name;
  // The cast matters: isalnum is undefined for a negative char.
  for (char& c : dirname) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const fs::path dir = work_dir("error_" + dirname);
  spill(dir / "good.des", good_description);
  // Keys 1 and 2 are taken from here on, and the bad files are written around that.
  spill(dir / "good.seq", "8," + rec(1, "aaaa") + "\r\n8," + rec(2, "bbbb") + "\r\n\x1A");
  ASSERT_EQ(run(dir, {"create", "f.dat", "good.des"}).exit_code, 0);
  ASSERT_EQ(run(dir, {"load", "good.seq", "f.dat"}).exit_code, 0);
  const std::string before = slurp(dir / "f.dat");
  // Both bad files are written for every case, even when empty, so that the count of files below
  // is the same whichever command runs.
  spill(dir / "bad.des", b.description);
  spill(dir / "bad.seq", b.seq);

  const result r = run(dir, b.args);
  EXPECT_EQ(r.exit_code, 1);
  // rfind with position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(r.err.rfind("btrutil: ", 0), 0u) << r.err;
  for (const auto& piece : b.message) {
    EXPECT_NE(r.err.find(piece), std::string::npos) << "'" << piece << "' in: " << r.err;
  }
  EXPECT_EQ(slurp(dir / "f.dat"), before) << "the file changed";
  // Counts what is left in the directory to catch a temporary file that a refused command did not
  // remove. The captured output is already gone, as run deletes it.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 5u) << "a file was left beside the others";  // f.dat, 2 .des, 2 .seq
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(table, create_load_errors, ::testing::ValuesIn(bad_inputs),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores here, so the
                           // spaces and signs of the case names are replaced.
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(create_load, create_without_a_file_writes_nothing) {
  const fs::path dir = work_dir("create_nothing");
  // The description promises one key and then ends without its position= line, so the fault shows
  // only after a first line that is well formed.
  spill(dir / "bad.des", "record=8 variable=n key=1 page=512\n");
  const result r = run(dir, {"create", "f.dat", "bad.des"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("missing position="), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "f.dat"));
  fs::remove_all(dir);
}

TEST(create_load, create_replaces_by_default_and_accepts_classic_forms) {
  const fs::path dir = work_dir("create_replace");
  spill(dir / "good.des", good_description);
  spill(dir / "good.seq", "8," + rec(1, "aaaa") + "\r\n\x1A");
  // An argument starting with /O is accepted after the two names, whereas the usage test below has
  // a plain third name refused.
  ASSERT_EQ(run(dir, {"CREATE", "f.dat", "good.des", "/Oowner"}).exit_code, 0);
  ASSERT_EQ(run(dir, {"-load", "good.seq", "f.dat"}).exit_code, 0);
  ASSERT_EQ(run(dir, {"save", "f.dat", "out.seq"}).exit_code, 0);
  EXPECT_EQ(records_of(slurp(dir / "out.seq")).size(), 1u);
  // f.dat holds one record at this point and the description has no replace= element. The empty
  // save that follows therefore shows that the file was replaced, not kept.
  ASSERT_EQ(run(dir, {"-CREATE", "f.dat", "good.des"}).exit_code, 0);
  ASSERT_EQ(run(dir, {"save", "f.dat", "out.seq"}).exit_code, 0);
  EXPECT_TRUE(records_of(slurp(dir / "out.seq")).empty());
  fs::remove_all(dir);
}

TEST(create_load, usage_errors_exit_2) {
  const fs::path dir = work_dir("usage");
  // Too few names, too many and an unknown option all have to end with code 2 and the usage line
  // of the command given, which is why args[0] is looked for. None of the files named exists, so
  // the arguments must be refused before a file is opened.
  for (const auto& args : std::vector<std::vector<std::string>>{{"create", "f.dat"},
                                                                {"load", "a.seq"},
                                                                {"create", "a", "b", "c"},
                                                                {"load", "-x", "a", "b"}}) {
    const result r = run(dir, args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_NE(r.err.find("usage: btrutil " + args[0]), std::string::npos) << r.err;
  }
  fs::remove_all(dir);
}

TEST(create_load, help_says_the_files_are_data_only) {
  const fs::path dir = work_dir("help");
  const result r = run(dir, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("data-only"), std::string::npos);
  EXPECT_NE(r.out.find("no index pages"), std::string::npos);
  EXPECT_NE(r.out.find("a real Btrieve engine would not accept them"), std::string::npos);
  EXPECT_NE(r.out.find("btrutil create FILE DESCFILE"), std::string::npos);
  EXPECT_NE(r.out.find("btrutil load SEQFILE FILE"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A file written by a real engine, loaded with --data-only, comes out data-only with the same
// definition, records, key orders and statistics.
TEST(create_load, load_into_copies_of_real_files_keeps_them) {
  const fs::path samples = fs::path(QX_SHARED_DIR) / "btrieve-samples";
  if (!fs::exists(samples)) SAMPLES_ABSENT("sample files not found under " << samples);
  struct sample {
    const char* name;
    // The number of keys to save along. Each must lie within what its file has, since a save that
    // fails stops the capture.
    int keys;
  } files[] = {{"v5-fixed-512.dat", 4}, {"v5-variable.dat", 2}, {"v6-fixed-acs.dat", 3},
               {"v6-multi-acs.dat", 3}, {"v6-variable.dat", 1}, {"v6-large.dat", 1}};
  const fs::path dir = work_dir("samples");
  // Without even a 0x1A this file adds no records, so whatever differs after the load comes from
  // the rewriting alone.
  spill(dir / "one.seq", "");
  for (const auto& f : files) {
    fs::copy_file(samples / f.name, dir / "copy.dat", fs::copy_options::overwrite_existing);
    // copy_file carries the permissions over, and a read-only sample would give a copy that load
    // could not write.
    fs::permissions(dir / "copy.dat", fs::perms::owner_write, fs::perm_options::add);
    std::vector<std::string> before, after;
    // Collects the stat text, the physical save and one save for each key, in that order. A failed
    // ASSERT leaves only this lambda and not the test, so the list may come out short.
    auto capture = [&](std::vector<std::string>* out) {
      const result stat = run(dir, {"stat", "copy.dat"});
      // The copy keeps one name before and after the load, so the name in the stat text cannot
      // cause a difference.
      out->push_back(stat.out);
      ASSERT_EQ(run(dir, {"save", "copy.dat", "out.seq"}).exit_code, 0) << f.name;
      out->push_back(slurp(dir / "out.seq"));
      for (int k = 0; k < f.keys; ++k) {
        ASSERT_EQ(run(dir, {"save", "copy.dat", "out.seq", "--key", std::to_string(k)}).exit_code,
                  0)
            << f.name;
        out->push_back(slurp(dir / "out.seq"));
      }
    };
    capture(&before);
    const result r = run(dir, {"load", "one.seq", "copy.dat", "--data-only"});
    ASSERT_EQ(r.exit_code, 0) << f.name << ": " << r.err;
    capture(&after);
    // Checked first because the loop uses one index for both lists.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i], after[i]) << f.name << " output " << i;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
