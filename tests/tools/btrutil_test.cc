// btrutil run as a process: outputs, sequential files and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/samples.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using test_support::sample_path;

// What one run of btrutil left behind. An exit_code of -1 means the process did not end by
// exiting, for example because a signal killed it, so it matches no code a test expects.
struct result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  // Binary mode keeps CR LF and Ctrl-Z as they are. A file that cannot be opened reads as "",
  // which read_sequential then refuses because the closing Ctrl-Z is absent.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path work_dir() { return std::filesystem::path(test_support::test_scratch().path()); }

std::string quote(const std::string& s) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs btrutil through the shell and waits for it to end. Both streams go to the same two files in
// the scratch folder on every call, so they are read back before the next run overwrites them.
result run(const std::vector<std::string>& args) {
  const std::string out = (work_dir() / "stdout.txt").string();
  const std::string err = (work_dir() / "stderr.txt").string();
  std::string command = quote(std::string(QX_BUILD_DIR) + "/btrutil");
  for (const auto& a : args) command += " " + quote(a);
  command += " >" + quote(out) + " 2>" + quote(err);
  const int status = std::system(command.c_str());
  result r;
  // std::system returns a wait status, not an exit code, so it has to be unpacked. If the shell
  // cannot find btrutil, the code is the shell's own 127.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Reads a sequential file strictly: length, comma, bytes, CR LF, ..., Ctrl-Z.
bool read_sequential(const std::string& path, std::vector<bytes>* records) {
  const std::string s = slurp(path);
  std::size_t at = 0;
  records->clear();
  // Ctrl-Z ends the file only where a length would start. Inside a record the length alone
  // decides, so the data may hold Ctrl-Z, commas or CR LF: "3,a,b" with its CR LF is one record of
  // three bytes.
  while (at < s.size() && s[at] != 0x1A) {
    std::size_t length = 0;
    std::size_t digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      length = length * 10 + static_cast<std::size_t>(s[at++] - '0');
      ++digits;
    }
    if (digits == 0 || at >= s.size() || s[at] != ',') return false;
    ++at;
    // The 2 stands for CR LF, which makes the two reads after the record stay within the string.
    if (at + length + 2 > s.size()) return false;
    records->emplace_back(s.begin() + static_cast<long>(at),
                          s.begin() + static_cast<long>(at + length));
    at += length;
    if (s[at] != '\r' || s[at + 1] != '\n') return false;
    at += 2;
  }
  // Ctrl-Z must be the very last byte. A lone Ctrl-Z is a valid file of no records, while an empty
  // file or one with bytes after the Ctrl-Z is refused.
  return at + 1 == s.size() && s[at] == 0x1A;
}

// Saves a file with btrutil and returns the records read back, in physical order for a negative
// key and along that key otherwise. The old output is removed first, so a run that writes nothing
// cannot pass on the records of an earlier save. Failures are recorded without stopping the
// caller, which then gets whatever was read.
std::vector<bytes> save(const std::string& file, int key = -1) {
  const std::string out = (work_dir() / "saved.seq").string();
  fs::remove(out);
  std::vector<std::string> args = {"save", file, out};
  if (key >= 0) {
    args.push_back("--key");
    args.push_back(std::to_string(key));
  }
  const result r = run(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<bytes> records;
  EXPECT_TRUE(read_sequential(out, &records));
  return records;
}

// Takes the first field of that name, or -1 if there is none, so a missing field differs from a
// count of 0. The 4 skips two quotes, the colon and the blank: for "records" the number starts 7 +
// 4 = 11 characters after the opening quote.
int json_number(const std::string& json, const std::string& field) {
  const auto at = json.find("\"" + field + "\": ");
  if (at == std::string::npos) return -1;
  return std::atoi(json.c_str() + at + field.size() + 4);
}

// What each sample must report. The keys are numbered from 0, so a count of 4 makes the test save
// along keys 0 to 3.
struct sample_count {
  const char* name;
  int records;
  int keys;
};
const sample_count sample_counts[] = {
    {"v5-fixed-512.dat", 4, 4}, {"v5-variable.dat", 1024, 2}, {"v6-fixed-acs.dat", 73, 3},
    {"v6-multi-acs.dat", 0, 3}, {"v6-variable.dat", 46, 1},   {"v6-large.dat", 7639, 1},
};

TEST(btrutil, every_sample_saved_in_physical_order_and_along_every_key) {
  for (const auto& s : sample_counts) {
    SCOPED_TRACE(s.name);
    REQUIRE_SAMPLE(s.name);
    const result stat = run({"stat", "--json", sample_path(s.name)});
    ASSERT_EQ(stat.exit_code, 0) << stat.err;
    EXPECT_EQ(json_number(stat.out, "records"), s.records);
    std::size_t keys = 0;
    // Each "number" field in the JSON is counted as one key.
    for (auto at = stat.out.find("\"number\": "); at != std::string::npos;
         at = stat.out.find("\"number\": ", at + 1)) {
      ++keys;
    }
    EXPECT_EQ(keys, static_cast<std::size_t>(s.keys));
    const auto physical = save(sample_path(s.name));
    EXPECT_EQ(physical.size(), static_cast<std::size_t>(s.records));
    for (int k = 0; k < s.keys; ++k) {
      auto along = save(sample_path(s.name), k);
      EXPECT_EQ(along.size(), physical.size()) << "key " << k;
      // The same records, in another order.
      std::sort(along.begin(), along.end());
      // Sorting both sides compares them as multisets, so a key walk that drops one record and
      // repeats another fails even though the sizes agree.
      auto sorted = physical;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(along, sorted) << "key " << k;
    }
    const result classic = run({"-STAT", sample_path(s.name)});
    EXPECT_EQ(classic.exit_code, 0);
    // The line end belongs to the text searched for; without it an expected 4 would also match 46.
    EXPECT_NE(classic.out.find("Total Number of Records = " + std::to_string(s.records) + "\n"),
              std::string::npos);
  }
}

TEST(btrutil, sample_orders_stated_in_the_readme) {
  REQUIRE_SAMPLE("v5-fixed-512.dat");
  REQUIRE_SAMPLE("v6-large.dat");
  // v5-fixed-512: key 1 (signed) order is records 4, 1, 2, 3; key 3 holds the record number.
  std::vector<int> order;
  for (const auto& r : save(sample_path("v5-fixed-512.dat"), 1)) {
    // The 32-bit number at offset 70 identifies the record, so the list shows the order of the
    // walk.
    order.push_back(static_cast<int>(btrieve::get_u32(r.data() + 70)));
  }
  EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 3}));
  // The classic spelling with N.
  const std::string out = (work_dir() / "classic.seq").string();
  ASSERT_EQ(run({"-save", sample_path("v5-fixed-512.dat"), out, "N", "1"}).exit_code, 0);
  std::vector<bytes> classic;
  ASSERT_TRUE(read_sequential(out, &classic));
  EXPECT_EQ(classic, save(sample_path("v5-fixed-512.dat"), 1));
  // v6-large: key 0 runs 1 to 7639.
  const auto large = save(sample_path("v6-large.dat"), 0);
  ASSERT_EQ(large.size(), 7639u);
  for (std::size_t i = 0; i < large.size(); ++i) {
    // ASSERT stops at the first record out of place instead of reporting thousands that follow it.
    ASSERT_EQ(btrieve::get_u16(large[i].data()), i + 1);
  }
}

TEST(btrutil, save_of_a_fixture_keeps_every_byte) {
  btrieve::testing::fixture fx;
  fx.definition.version = 6;
  fx.definition.page_size = 512;
  fx.definition.record_length = 8;
  fx.definition.variable = true;
  fx.definition.keys = {btrieve::testing::key(
      {btrieve::testing::segment(1, 2, btrieve::type_integer, btrieve::flag_descending)})};
  std::vector<bytes> records;
  for (int i = 0; i < 20; ++i) {
    // The fixed part holds every byte the sequential format uses as a mark, and the tail grows by
    // 37 bytes a record. Record 19 has 8 + 19 * 37 = 711 bytes, more than a 512-byte page.
    bytes r = {static_cast<std::uint8_t>(i), 0, '\r', '\n', ',', 0x1A, 0xFF, 7};
    for (int j = 0; j < i * 37; ++j) r.push_back(static_cast<std::uint8_t>(j % 3 == 0 ? 0x1A : j));
    records.push_back(r);
    fx.records.push_back({r, false});
  }
  const std::string path = (work_dir() / "fixture.dat").string();
  ASSERT_TRUE(btrieve::testing::write_fixture(path, fx));
  EXPECT_EQ(save(path), records);
  // Record i starts with the integer i, so the descending key must give 19 down to 0, the physical
  // order reversed.
  std::reverse(records.begin(), records.end());
  EXPECT_EQ(save(path, 0), records);
}

TEST(btrutil, usage_errors_exit_2) {
  const std::string any = (work_dir() / "any.seq").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"stat"},
      {"stat", "a", "b"},
      {"stat", "--yaml", "a"},
      {"save", "a"},
      {"save", "a", any, "--key"},
      {"save", "a", any, "--key", "x"},
      {"save", "a", any, "N"},
  };
  // An input that cannot be read exits with 1, so a 2 for the file "a" shows that the arguments
  // are judged before the file is opened.
  for (const auto& args : cases) {
    const result r = run(args);
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err.rfind("btrutil: ", 0), 0u) << r.err;
  }
  if (test_support::sample_present("v6-large.dat")) {
    // The sample's single key is number 0, so key 1 is well formed but does not exist. This counts
    // as a usage error, and the other cases still run when the sample is absent.
    EXPECT_EQ(run({"save", sample_path("v6-large.dat"), any, "--key", "1"}).exit_code, 2);
  }
}

TEST(btrutil, help_and_version_go_to_standard_output) {
  for (const char* option : {"--help", "--version"}) {
    const result r = run({option});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
  }
}

TEST(btrutil, unreadable_files_exit_1_naming_file_and_status) {
  const std::string missing = (work_dir() / "missing.dat").string();
  const std::string not_btrieve = std::string(QX_SOURCE_DIR) + "/CMakeLists.txt";
  struct bad {
    std::string path;
    int status;
  };
  // Status 12 is Btrieve's answer for a file that is not found and 30 for one that is not a
  // Btrieve file. Both commands must report them alike.
  for (const auto& b : {bad{missing, 12}, bad{not_btrieve, 30}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stat", b.path},
          std::vector<std::string>{"save", b.path, (work_dir() / "x.seq").string()}}) {
      const result r = run(args);
      EXPECT_EQ(r.exit_code, 1);
      // rfind with position 0 looks only at the start of the text, so this is a prefix test.
      EXPECT_EQ(
          r.err.rfind("btrutil: " + b.path + ": status " + std::to_string(b.status) + ": ", 0), 0u)
          << r.err;
    }
  }
}

TEST(btrutil, save_into_a_missing_folder_exits_1) {
  REQUIRE_SAMPLE("v5-fixed-512.dat");
  const std::string out = (work_dir() / "no-such-folder" / "x.seq").string();
  const result r = run({"save", sample_path("v5-fixed-512.dat"), out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("btrutil: ", 0), 0u);
  // The message must name the output path, since the input is readable and the output is what
  // failed.
  EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
}

TEST(btrutil, failed_save_leaves_no_file_behind) {
  // A file that opens but whose record count does not add up: the walk fails at its end.
  btrieve::testing::fixture fx;
  fx.definition.version = 5;
  fx.definition.page_size = 512;
  fx.definition.record_length = 8;
  for (int i = 0; i < 30; ++i)
    fx.records.push_back({bytes{1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(i)}, false});
  const fs::path dir = work_dir() / "failed_save";
  // The test lists this folder at the end, so it needs one of its own: the scratch folder also
  // holds the captured output of run, and leftovers would be counted.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "count.dat").string();
  ASSERT_TRUE(btrieve::testing::write_fixture(path, fx));
  {
    // Opening for both reading and writing keeps the contents, so only the one byte changes. The
    // block closes the stream, which flushes the byte before btrutil reads the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0x1A + 3);  // low byte of the record count (hl32: high word first)
    f.put(31);
  }
  const std::string out = (dir / "out.seq").string();
  const result r = run({"save", path, out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("status 2"), std::string::npos) << r.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  // Finding only the input rules out a partial out.seq and also a temporary file under another
  // name.
  EXPECT_EQ(left, std::vector<std::string>{"count.dat"});
}

}  // namespace
