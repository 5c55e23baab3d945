// btrutil recover, clone and load on files a real engine wrote, run as a process: recover of an
// intact file writes what save writes; recover of a damaged one writes the records it can read and
// says what it passed over; load refuses a file with index pages unless told; a clone has the
// file's definition and no records, and the file's own records loaded into it give every key order
// the file has. The real sample files are skipped when absent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/samples.h"

namespace {

using test_support::run_program;
using test_support::scratch_dir;

// Also the list the clone test goes through, so a name added here is tested for intact recovery
// and for cloning alike.
const char* const sample_names[] = {"v5-fixed-512.dat", "v5-variable.dat", "v6-fixed-acs.dat",
                                    "v6-multi-acs.dat", "v6-variable.dat", "v6-large.dat"};

// An empty string means the sample could not be opened, and callers take it as absent.
std::string sample(const std::string& name) {
  std::ifstream in(test_support::sample_path(name), std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs in the scratch directory, so bare names in args mean files there.
test_support::program_result btrutil(const scratch_dir& dir, const std::vector<std::string>& args) {
  return run_program(test_support::build_path("btrutil"), args, dir.path(), 60);
}

// Fixture files of both versions, one with variable-length records over several fragments.
std::vector<std::string> fixture_files() {
  std::vector<std::string> out;
  for (int version : {5, 6}) {
    btrieve::testing::fixture fx;
    fx.definition.version = version;
    fx.definition.page_size = 512;
    fx.definition.record_length = 8;
    // Only the version 6 file has variable-length records; there the 8 bytes of record_length are
    // the fixed part.
    fx.definition.variable = version == 6;
    fx.definition.keys = {btrieve::testing::key(
        {btrieve::testing::segment(1, 2, btrieve::type_integer, btrieve::flag_duplicates)})};
    fx.fragment_limit = 50;
    for (int i = 0; i < 60; ++i) {
      // The key is the first two bytes and takes the values 0 to 6, so it repeats across the 60
      // records. The last byte is i itself, which keeps the records distinct and makes a wrong
      // order visible.
      std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(i % 7), 0, 1, 2, 3, 4, 5,
                                     static_cast<std::uint8_t>(i)};
      // Lengths grow from 8 bytes at i = 0 to 303 at i = 59, well past the fragment limit of 50.
      if (fx.definition.variable) r.resize(8 + static_cast<std::size_t>(i) * 5, 'v');
      fx.records.push_back({r, false});
    }
    scratch_dir dir;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_TRUE(btrieve::testing::write_fixture(dir / "f.dat", fx));
    out.push_back(dir.read("f.dat"));
  }
  return out;
}

// The records of a sequential file as save writes it.
std::size_t records_in(const std::string& seq) {
  std::size_t count = 0;
  // Walks by the stated lengths, so a comma or 0x1A inside a record is not counted. A record of 8
  // bytes starting at 0 has its comma at 1 and the next starts at 1 + 1 + 8 + 2 = 12.
  for (std::size_t at = 0; at < seq.size() && seq[at] != '\x1A'; ++count) {
    const std::size_t comma = seq.find(',', at);
    at = comma + 1 + std::stoul(seq.substr(at, comma - at)) + 2;
  }
  return count;
}

TEST(recover, an_intact_file_gives_what_save_gives) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& bytes : fixture_files()) files.emplace_back("fixture", bytes);
  for (const char* name : sample_names) {
    const std::string bytes = sample(name);
    // Absent samples are left out of the list without skipping the test: the two fixtures are
    // still checked.
    if (!bytes.empty()) files.emplace_back(name, bytes);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    scratch_dir dir;
    dir.write("file.dat", bytes);
    ASSERT_EQ(btrutil(dir, {"save", "file.dat", "saved.seq"}).exit_code, 0);
    const auto r = btrutil(dir, {"-RECOVER", "file.dat", "recovered.seq"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("recovered.seq"), dir.read("saved.seq"));
    const std::string count = std::to_string(records_in(dir.read("saved.seq")));
    // Standard error is compared whole, so a warning about an intact file would fail here. Both
    // counts must be the number of records save wrote.
    EXPECT_EQ(r.err, "btrutil: file.dat: " + count +
                         " records written to recovered.seq, the control record counts " + count +
                         "\n");
    // Recovery may only read its source.
    EXPECT_EQ(dir.read("file.dat"), bytes);
  }
}

// The first data page of a 6.x file, as its live PAT maps it: logical and physical number.
std::pair<std::uint32_t, std::size_t> first_data_page(const std::string& bytes) {
  // Seen as unsigned bytes, since a plain char may be negative and would spoil the numbers put
  // together from it.
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The page size is read from the file's own header, at offset 8.
  const std::size_t page = btrieve::get_u16(p + 8);
  // The table exists twice, at pages 2 and 3. The copy with the higher number at offset 4 is the
  // live one, and page 2 wins when they are equal.
  const std::size_t pat =
      (btrieve::get_u32(p + 2 * page + 4) >= btrieve::get_u32(p + 3 * page + 4) ? 2 : 3) * page;
  // Logical pages count from 1. The search has no other end than a match, so the file must have a
  // data page.
  for (std::uint32_t n = 1;; ++n) {
    // Entries are 4 bytes each after 8 bytes of header: page 1 is at offset 8 of the table, page 2
    // at 12.
    const std::uint8_t* e = p + pat + 4 * n + 4;
    if (btrieve::get_pref_type(e) == 0x44) return {n, btrieve::get_pref_page(e)};
  }
}

TEST(recover, a_damaged_page_is_skipped_and_the_others_written) {
  const std::string original = sample("v6-large.dat");
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  scratch_dir dir;
  dir.write("large.dat", original);
  ASSERT_EQ(btrutil(dir, {"save", "large.dat", "saved.seq"}).exit_code, 0);
  const std::string saved = dir.read("saved.seq");
  // The header of the first data page no longer names it.
  const auto [logical, physical] = first_data_page(original);
  std::string damaged = original;
  // Changes one bit in the page header. With XOR the byte is sure to differ from what it was,
  // whatever it held. The 4096 is this sample's page size.
  damaged[physical * 4096 + 2] = static_cast<char>(damaged[physical * 4096 + 2] ^ 0x40);
  dir.write("large.dat", damaged);
  // Save has to refuse the file, which shows that the damage is noticed and that the records below
  // come from recover's own way of reading.
  EXPECT_NE(btrutil(dir, {"save", "large.dat", "x.seq"}).exit_code, 0);
  const auto r = btrutil(dir, {"recover", "large.dat", "recovered.seq"});
  // Records passed over make the exit code 1 even though the output file is written.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(
      r.err.find("btrutil: large.dat: skipped logical page " + std::to_string(logical) + ": "),
      std::string::npos)
      << r.err;
  // v6-large: 10 records a data page; the first page's are lost, every other one is there, in
  // the order save gives.
  EXPECT_NE(r.err.find("7629 records written to recovered.seq, the control record counts 7639"),
            std::string::npos)
      << r.err;
  const std::string recovered = dir.read("recovered.seq");
  // Finds where the eleventh record starts. The search for CR LF begins 401 past the comma, behind
  // 400 bytes of data, so a pair among those bytes is not taken for the record's end.
  const std::size_t first_ten = [&] {
    std::size_t at = 0;
    for (int i = 0; i < 10; ++i) at = saved.find("\r\n", saved.find(',', at) + 401) + 2;
    return at;
  }();
  // What remains of the saved file must match to the last byte, its ending included, so no later
  // record is lost, changed or moved.
  EXPECT_EQ(recovered, saved.substr(first_ten));
  // A clone of the damaged file takes the recovered records.
  ASSERT_EQ(btrutil(dir, {"clone", "large.dat", "rebuilt.dat"}).exit_code, 0);
  const auto loaded = btrutil(dir, {"load", "recovered.seq", "rebuilt.dat"});
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  ASSERT_EQ(btrutil(dir, {"save", "rebuilt.dat", "rebuilt.seq"}).exit_code, 0);
  // Clone and load together keep the physical order, so saving the rebuilt file gives the
  // recovered bytes again.
  EXPECT_EQ(dir.read("rebuilt.seq"), recovered);
}

TEST(recover, a_file_cut_short_is_read_to_its_last_whole_page_and_rebuilt) {
  const std::string original = sample("v5-variable.dat");
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  scratch_dir dir;
  // Half the file plus 100 bytes ends inside a page, and the message below has to give just those
  // 100 bytes as the remainder. This needs half the sample to be a whole number of pages.
  dir.write("cut.dat", original.substr(0, original.size() / 2 + 100));
  const auto r = btrutil(dir, {"recover", "cut.dat", "recovered.seq"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("btrutil: cut.dat: the file ends 100 bytes into page "), std::string::npos)
      << r.err;
  // The definition is still readable from the cut file, so the clone can be made from it and not
  // from the original.
  ASSERT_EQ(btrutil(dir, {"clone", "cut.dat", "rebuilt.dat"}).exit_code, 0);
  ASSERT_EQ(btrutil(dir, {"load", "recovered.seq", "rebuilt.dat"}).exit_code, 0);
  const auto verify = btrutil(dir, {"verify", "rebuilt.dat"});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  // Record i of this sample is 8 + i bytes: the ones recovered are whole.
  ASSERT_EQ(btrutil(dir, {"save", "rebuilt.dat", "rebuilt.seq"}).exit_code, 0);
  const std::string seq = dir.read("rebuilt.seq");
  std::size_t count = 0;
  for (std::size_t at = 0; at < seq.size() && seq[at] != '\x1A'; ++count) {
    const std::size_t comma = seq.find(',', at);
    const std::size_t length = std::stoul(seq.substr(at, comma - at));
    // Each record carries its own number at byte 6 of its data, and comma + 1 is where the data
    // starts. Number 5 must come with length 13, so a record that lost its tail would be found
    // out.
    const std::uint16_t number =
        btrieve::get_u16(reinterpret_cast<const std::uint8_t*>(seq.data()) + comma + 1 + 6);
    EXPECT_EQ(length, 8u + number);
    at = comma + 1 + length + 2;
  }
  // An empty result would pass the loop above without one check. The upper bound makes sure the
  // cut did cost records.
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, 1024u);
}

TEST(recover, a_file_marked_as_needing_recovery_is_read) {
  const std::string original = sample("v5-fixed-512.dat");
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  scratch_dir dir;
  dir.write("board.dat", original);
  ASSERT_EQ(btrutil(dir, {"save", "board.dat", "saved.seq"}).exit_code, 0);
  std::string marked = original;
  // These two bytes are the mark; the rest of the file stays intact, so all records can still be
  // expected.
  marked[0x22] = marked[0x23] = '\xFF';
  dir.write("board.dat", marked);
  // Shows that the mark works: an ordinary command refuses the file that recover then reads.
  EXPECT_EQ(btrutil(dir, {"stat", "board.dat"}).exit_code, 1);
  const auto r = btrutil(dir, {"recover", "board.dat", "recovered.seq"});
  // The mark alone is reported but does not count as a loss, so the exit code stays 0.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("btrutil: board.dat: the file is marked as needing recovery\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("recovered.seq"), dir.read("saved.seq"));
}

TEST(recover, usage_and_unreadable_files) {
  scratch_dir dir;
  EXPECT_EQ(btrutil(dir, {"recover", "a"}).exit_code, 2);
  EXPECT_EQ(btrutil(dir, {"recover", "a", "b", "c"}).exit_code, 2);
  const auto r = btrutil(dir, {"recover", "missing.dat", "out.seq"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("btrutil: missing.dat: status 12: ", 0), 0u) << r.err;
  // A source that cannot be opened must not leave an empty output behind.
  EXPECT_FALSE(dir.exists("out.seq"));
}

TEST(load, a_file_with_index_pages_is_refused_unless_data_only_is_given) {
  const std::string original = sample("v5-fixed-512.dat");
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  scratch_dir dir;
  dir.write("board.dat", original);
  ASSERT_EQ(btrutil(dir, {"save", "board.dat", "records.seq"}).exit_code, 0);
  const auto refused = btrutil(dir, {"load", "records.seq", "board.dat"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "btrutil: board.dat has index pages; loading rewrites it without them, and a Btrieve "
            "engine would no longer open it\n");
  // The refusal has to come before anything is written.
  EXPECT_EQ(dir.read("board.dat"), original);
  // Told so, load rewrites it data-only: here with no new records, the file's own kept.
  dir.write("none.seq", "\x1A");
  // The option stands before the names here, while the test on copies of the samples puts it last.
  const auto told = btrutil(dir, {"load", "--data-only", "none.seq", "board.dat"});
  EXPECT_EQ(told.exit_code, 0) << told.err;
  EXPECT_NE(dir.read("board.dat"), original);
  const auto verify = btrutil(dir, {"verify", "board.dat"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  // The record count shows that the file's own records outlived the rewrite, as none.seq brought
  // none.
  EXPECT_NE(verify.out.find("4 records read whole"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("data-only (no index pages)"), std::string::npos) << verify.out;
}

// stat --json without what a clone does not carry over: the name, records, pages and the
// distinct-value counts.
std::string definition_of(std::string json) {
  for (const char* field : {"\"file\": ", "\"records\": ", "\"pages\": ", "\"unique_values\": "}) {
    // Only the value is erased and the field name stays, so the search must go on from at + 1 or
    // it would find the same place for ever.
    for (auto at = json.find(field); at != std::string::npos; at = json.find(field, at + 1)) {
      const std::size_t value = at + std::string(field).size();
      // Erases up to the next comma, brace or line end: "records": 4, becomes "records": , in both
      // texts. The values must not contain one of these characters themselves.
      json.erase(value, json.find_first_of(",}\n", value + (json[value] == '"' ? 1 : 0)) - value);
    }
  }
  return json;
}

TEST(clone, has_the_definition_and_takes_the_records_back_in_every_key_order) {
  for (const char* name : sample_names) {
    SCOPED_TRACE(name);
    const std::string original = sample(name);
    if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
    scratch_dir dir;
    dir.write("sample.dat", original);
    ASSERT_EQ(btrutil(dir, {"-CLONE", "sample.dat", "clone.dat"}).exit_code, 0);
    const auto from = btrutil(dir, {"stat", "--json", "sample.dat"});
    const auto to = btrutil(dir, {"stat", "--json", "clone.dat"});
    ASSERT_EQ(to.exit_code, 0) << to.err;
    EXPECT_EQ(definition_of(to.out), definition_of(from.out));
    EXPECT_NE(to.out.find("\"records\": 0,"), std::string::npos) << to.out;
    // Not over an existing file.
    const auto again = btrutil(dir, {"clone", "sample.dat", "clone.dat"});
    // The clone is still intact after this refusal, since the load below goes into it.
    EXPECT_EQ(again.exit_code, 1);
    ASSERT_EQ(btrutil(dir, {"save", "sample.dat", "records.seq"}).exit_code, 0);
    const auto loaded = btrutil(dir, {"load", "records.seq", "clone.dat"});
    // No --data-only is needed, because a clone has no index pages to lose.
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    int keys = 0;
    // Counts the keys by the text that opens each key's object, so this depends on the exact
    // spacing of the JSON output.
    for (auto at = from.out.find("{\"number\": "); at != std::string::npos;
         at = from.out.find("{\"number\": ", at + 1)) {
      ++keys;
    }
    // With no keys found the loop below would compare nothing and pass.
    ASSERT_GT(keys, 0);
    for (int k = 0; k < keys; ++k) {
      ASSERT_EQ(btrutil(dir, {"save", "sample.dat", "a.seq", "--key", std::to_string(k)}).exit_code,
                0);
      ASSERT_EQ(btrutil(dir, {"save", "clone.dat", "b.seq", "--key", std::to_string(k)}).exit_code,
                0);
      // The records were loaded in physical order, so equal output along a key means the clone
      // orders them by itself as the source does, equal keys included.
      EXPECT_EQ(dir.read("b.seq"), dir.read("a.seq")) << "key " << k;
    }
  }
}

}  // namespace
