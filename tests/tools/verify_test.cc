// btrutil verify run as a process: every real sample file agrees with its own B-tree index on
// every key; copies with one index entry's key bytes changed, two entries swapped, or a child
// pointer sent out of the file or back into the tree are reported naming the key and the page,
// with exit 1, within a time bound and without a sanitizer report. Skipped without the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/btrieve/small_tree.h"
#include "tests/support/program_run.h"
#include "tests/support/samples.h"

namespace {

using test_support::run_program;

constexpr int time_bound_seconds = 60;

// An empty result stands for a file that cannot be opened, and the tests read it as an absent
// sample.
std::string sample(const std::string& name) {
  const std::string path = test_support::sample_path(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool sanitizer_report(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos ||
         err.find("runtime error") != std::string::npos;
}

// The report's line for a key.
std::string key_line(const std::string& out, int key) {
  // The colon and the blank close the number, so a search for key 1 cannot stop at the line of key
  // 10.
  const std::string head = "key " + std::to_string(key) + ": ";
  const auto at = out.find(head);
  if (at == std::string::npos) return {};
  return out.substr(at, out.find('\n', at) - at);
}

// Where a sample's index pages lie, read from its own bytes as the format notes describe them.
struct index_places {
  // The damage functions edit this copy in place. They keep its length, so offsets worked out
  // before an edit still hold after it.
  std::string bytes;
  int version = 5;
  std::size_t page_size = 0;
  std::size_t fcr = 0;  // byte offset of the live control record
  std::size_t pat = 0;  // 6.x: byte offset of the live PAT page

  explicit index_places(std::string b) : bytes(std::move(b)) {
    const auto* p = data();
    version = p[0] == 'F' && p[1] == 'C' ? 6 : 5;
    page_size = btrieve::get_u16(p + 8);
    // A 6.x file holds two control records, in pages 0 and 1, and two PAT pages, in pages 2 and 3.
    // The copy with the higher number at byte 4 is the live one, and the control record in page 1
    // must also begin with 'F'. On equal numbers pages 1 and 2 are taken. For 5.x both offsets
    // stay 0.
    if (version == 6) {
      const std::uint8_t* copy = p + page_size;
      fcr = copy[0] == 'F' && btrieve::get_u32(copy + 4) >= btrieve::get_u32(p + 4) ? page_size : 0;
      pat =
          (btrieve::get_u32(p + 2 * page_size + 4) >= btrieve::get_u32(p + 3 * page_size + 4) ? 2
                                                                                              : 3) *
          page_size;
    }
  }
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(bytes.data()); }
  // The first segment specification of a key (5.x samples: one segment per key).
  std::size_t spec(int key) {
    // Specifications of 30 bytes follow one another from 0x110, so key 2 is at 0x110 + 60 = 0x14C.
    if (version == 5) return 0x110 + 30 * static_cast<std::size_t>(key);
    // Two steps: the word at 0x78 of the live control record places a table of 2-byte offsets, and
    // the key's word in that table places its specification. Both count from the start of the
    // control record.
    return fcr + btrieve::get_u16(data() + fcr + btrieve::get_u16(data() + fcr + 0x78) + 2 * key);
  }
  // Page numbers as the index holds them (5.x physical, 6.x logical).
  std::uint32_t root(int key) {
    const std::uint8_t* r = data() + spec(key);
    return version == 6 ? btrieve::get_pref_page(r) : btrieve::get_hl32(r);
  }
  std::size_t page_offset(std::uint32_t page) {
    if (version == 5) return page * page_size;
    // The PAT turns a logical page into a physical one. Its entries are 4 bytes long, so logical
    // page 1 is looked up at byte 8. One PAT page is consulted, so the page number must be low
    // enough to have its entry there.
    return btrieve::get_pref_page(data() + pat + 4 * page + 4) * page_size;
  }
  std::size_t entry_length(int key) { return btrieve::get_u16(data() + spec(key) + 0x0C); }
  // Byte offset of entry j of an index page.
  std::size_t entry(int key, std::uint32_t page, std::size_t j) {
    // Entries follow a 12-byte page header without gaps: with entries of 16 bytes, entry 3 starts
    // 12 + 48 = 60 bytes into the page.
    return page_offset(page) + 12 + j * entry_length(key);
  }
  std::uint32_t child(std::size_t at) {
    return version == 6 ? btrieve::get_pref_page(data() + at) : btrieve::get_hl32(data() + at);
  }
  // The place is a byte offset, so this serves both the pointer at the start of an entry and the
  // rightmost child pointer in a page header. A 6.x pointer also carries a tag, 0x81 for key 1; it
  // is written to fit the key, so that the page number is the part that is wrong.
  void set_child(std::size_t at, std::uint32_t page, int key) {
    if (version == 6) {
      btrieve::put_pref(data() + at, page, static_cast<std::uint8_t>(0x80 + key));
    } else {
      btrieve::put_hl32(data() + at, page);
    }
  }
};

struct sample_keys {
  const char* name;
  // The length is also the number of keys the report must have. A count of 0 is a real
  // expectation: a key without records must agree too.
  std::vector<int> records;  // per key
};

const sample_keys samples[] = {
    {"v5-fixed-512.dat", {4, 4, 4, 4}}, {"v5-variable.dat", {1024, 1024}},
    {"v6-fixed-acs.dat", {73, 73, 73}}, {"v6-multi-acs.dat", {0, 0, 0}},
    {"v6-variable.dat", {46}},          {"v6-large.dat", {7639}},
};

TEST(verify, every_key_of_every_sample_agrees_with_its_index) {
  if (!test_support::shared_available() || sample("v5-fixed-512.dat").empty()) {
    SAMPLES_ABSENT("the shared sample files are absent");
  }
  test_support::scratch_dir dir;
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    dir.write(s.name, sample(s.name));
    const auto r = run_program(test_support::build_path("btrutil"), {"verify", s.name}, dir.path(),
                               time_bound_seconds);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (std::size_t k = 0; k < s.records.size(); ++k) {
      EXPECT_EQ(
          key_line(r.out, static_cast<int>(k)),
          "key " + std::to_string(k) + ": agrees (" + std::to_string(s.records[k]) + " records)");
    }
    // The number after the last key must have no line, which catches a report with too many keys.
    EXPECT_EQ(key_line(r.out, static_cast<int>(s.records.size())), "");
    const auto json = run_program(test_support::build_path("btrutil"), {"verify", "--json", s.name},
                                  dir.path(), time_bound_seconds);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_NE(json.out.find("\"data_only\": false,\n  \"agrees\": true,"), std::string::npos)
        << json.out;
    for (std::size_t k = 0; k < s.records.size(); ++k) {
      EXPECT_NE(json.out.find(
                    "{\"number\": " + std::to_string(k) +
                    ", \"result\": \"agrees\", \"records\": " + std::to_string(s.records[k]) + "}"),
                std::string::npos)
          << json.out;
    }
  }
}

// The expected page is returned by the function and not written in the table, because root and
// leaf numbers come from the sample's own bytes.
struct damage_case {
  const char* name;
  const char* sample;
  int key;
  // Damages the copy; returns the page the report must name.
  std::function<std::uint32_t(index_places&)> damage;
  const char* says;  // what the key's line says
};

// Swaps entries j and j + 1 of a page.
void swap_entries(index_places& f, int key, std::uint32_t page, std::size_t j) {
  const std::size_t n = f.entry_length(key);
  const std::size_t a = f.entry(key, page, j);
  // The first entry is saved before it is overwritten. Both replacements keep the length, so a and
  // a + n stay valid.
  const std::string first = f.bytes.substr(a, n);
  f.bytes.replace(a, n, f.bytes.substr(a + n, n));
  f.bytes.replace(a + n, n, first);
}

const std::vector<damage_case>& damage_cases() {
  static const std::vector<damage_case> cases = {
      {"v5_key_bytes_changed", "v5-fixed-512.dat", 2,
       [](index_places& f) {
         // Offset 4 lies past the child pointer at the start of the entry. Exclusive-or changes
         // the byte whatever its value was.
         f.data()[f.entry(2, f.root(2), 0) + 4] ^= 0x01;
         return f.root(2);
       },
       "index damaged at page"},
      {"v6_key_bytes_changed", "v6-fixed-acs.dat", 1,
       [](index_places& f) {
         f.data()[f.entry(1, f.root(1), 0) + 4] ^= 0x20;
         return f.root(1);
       },
       "index damaged at page"},
      {"v5_two_entries_swapped", "v5-fixed-512.dat", 1,
       [](index_places& f) {
         // Entries 1 and 2 change places while entry 0 stays right, so the first difference is
         // expected at rank 1.
         swap_entries(f, 1, f.root(1), 1);
         return f.root(1);
       },
       "differs at rank 1"},
      {"v6_two_entries_of_a_leaf_swapped", "v6-large.dat", 0,
       [](index_places& f) {
         // The child of the root's entry 0 leads to the lowest keys, so a swap of its first two
         // entries shows at rank 0.
         const std::uint32_t leaf = f.child(f.entry(0, f.root(0), 0));
         swap_entries(f, 0, leaf, 0);
         return leaf;
       },
       "differs at rank 0"},
      {"v5_child_out_of_range", "v5-variable.dat", 1,
       [](index_places& f) {
         // The page to be named is the one that holds the bad pointer, not the one it points to.
         f.set_child(f.entry(1, f.root(1), 0), 0x00FFFFFF, 1);
         return f.root(1);
       },
       "outside the file's"},
      {"v6_child_out_of_range", "v6-large.dat", 0,
       [](index_places& f) {
         f.set_child(f.entry(0, f.root(0), 1), 0x7FFFFF, 0);
         return f.root(0);
       },
       "outside the file's"},
      {"v5_child_back_to_the_root", "v5-variable.dat", 1,
       [](index_places& f) {
         f.set_child(f.entry(1, f.root(1), 0), f.root(1), 1);
         return f.root(1);
       },
       "which the walk has reached before"},
      {"v6_rightmost_child_back_to_the_root", "v6-large.dat", 0,
       [](index_places& f) {
         // The rightmost child pointer is in the page header, at byte 8, where entry() does not
         // reach.
         f.set_child(f.page_offset(f.root(0)) + 8, f.root(0), 0);
         return f.root(0);
       },
       "which the walk has reached before"},
      {"v6_one_page_with_two_parents", "v6-large.dat", 0,
       [](index_places& f) {
         // Entry 1 is given the child of entry 0. No loop arises, but the same page would be
         // walked twice, and the report has the same words for both.
         f.set_child(f.entry(0, f.root(0), 1), f.child(f.entry(0, f.root(0), 0)), 0);
         return f.root(0);
       },
       "which the walk has reached before"},
      {"v6_root_of_one_key_lost", "v6-fixed-acs.dat", 2,
       [](index_places& f) {
         // This wipes the root pointer in the key's specification. With no page to blame, the
         // report is expected to name page 0.
         btrieve::put_none(f.data() + f.spec(2));
         return 0u;
       },
       "names no root page"},
  };
  return cases;
}

class verify_damage : public ::testing::TestWithParam<std::size_t> {};

TEST_P(verify_damage, is_reported_with_the_key_and_the_page) {
  const damage_case& c = damage_cases()[GetParam()];
  const std::string original = sample(c.sample);
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  index_places f(original);
  const std::uint32_t page = c.damage(f);
  // A damage function that left the bytes as they were would make the checks below meaningless.
  ASSERT_NE(f.bytes, original);
  test_support::scratch_dir dir;
  dir.write("damaged.dat", f.bytes);
  const auto r = run_program(test_support::build_path("btrutil"), {"verify", "damaged.dat"},
                             dir.path(), time_bound_seconds);
  EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string line = key_line(r.out, c.key);
  EXPECT_NE(line.find(c.says), std::string::npos) << r.out;
  EXPECT_NE(line.find("page " + std::to_string(page)), std::string::npos) << r.out;
  // The run must leave the damaged file as it found it.
  EXPECT_EQ(dir.read("damaged.dat"), f.bytes);
  // The other keys are still checked.
  for (int k = 0; !key_line(r.out, k).empty(); ++k) {
    // Damage to one key must not stop the others from being walked and found to agree. The loop
    // ends at the first number without a line.
    if (k != c.key) {
      EXPECT_NE(key_line(r.out, k).find(": agrees ("), std::string::npos) << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, verify_damage,
                         ::testing::Range<std::size_t>(0, damage_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // gtest takes letters, digits and underscores in these names and needs
                           // them to be unique.
                           return std::string(damage_cases()[info.param].name);
                         });

// The same without the samples: a small file with a three-page B-tree.
TEST(verify, a_small_tree_agrees_differs_and_is_damaged) {
  test_support::scratch_dir dir;
  const std::string btrutil = test_support::build_path("btrutil");
  btrieve::testing::small_tree tree(dir.path());
  dir.write("tree.dat", tree.bytes);
  const auto intact = run_program(btrutil, {"verify", "tree.dat"}, dir.path(), time_bound_seconds);
  EXPECT_EQ(intact.exit_code, 0) << intact.err;
  EXPECT_EQ(intact.out,
            "tree.dat: 5.x, 30 records read whole, 1 key\nkey 0: agrees (30 records)\n");

  // A fresh tree for each step, so that one change does not carry over into the next.
  btrieve::testing::small_tree swapped(dir.path());
  // Entries 3 and 4 of the left page change places, so rank 3 holds the key shown as 0400 where
  // 0300 belongs. The left page comes first in the order, so entry number and rank are the same in
  // it.
  std::uint8_t* a = swapped.entry_at(swapped.left, 3);
  std::swap_ranges(a, a + swapped.entry, a + swapped.entry);
  dir.write("tree.dat", swapped.bytes);
  const auto differs = run_program(btrutil, {"verify", "tree.dat"}, dir.path(), time_bound_seconds);
  EXPECT_EQ(differs.exit_code, 1);
  const std::string line = key_line(differs.out, 0);
  // Searching backwards from position 0 tests for a prefix. The record numbers are not compared,
  // but the rank, the page, the entry and both keys are.
  EXPECT_EQ(line.rfind("key 0: differs at rank 3: the index gives record ", 0), 0u) << line;
  EXPECT_NE(line.find("(page " + std::to_string(swapped.left) + " entry 3, key 0400)"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(", the engine's order record "), std::string::npos) << line;
  EXPECT_NE(line.find("(key 0300)"), std::string::npos) << line;

  btrieve::testing::small_tree looped(dir.path());
  // Byte 8 of the root page is its rightmost child pointer, here aimed at the root itself.
  btrieve::put_hl32(looped.data() + looped.root * looped.page + 8, looped.root);
  dir.write("tree.dat", looped.bytes);
  const auto loop =
      run_program(btrutil, {"verify", "--json", "tree.dat"}, dir.path(), time_bound_seconds);
  EXPECT_EQ(loop.exit_code, 1);
  const std::string root = std::to_string(looped.root);
  EXPECT_NE(loop.out.find("{\"number\": 0, \"result\": \"damaged\", \"page\": " + root +
                          ", \"reason\": \"page " + root + " names rightmost child page " + root +
                          ", which the walk has reached before (a loop, or a page with two "
                          "parents)\"}"),
            std::string::npos)
      << loop.out;
}

TEST(verify, a_data_only_file_says_so_and_is_checked_by_the_engine_order) {
  btrieve::testing::fixture fx;
  fx.definition.version = 5;
  fx.definition.page_size = 512;
  fx.definition.record_length = 8;
  fx.definition.keys = {
      btrieve::testing::key({btrieve::testing::segment(1, 2, btrieve::type_integer)})};
  // The first byte of a record is the low byte of its integer key, so the keys run from 0 to 29.
  for (int i = 0; i < 30; ++i) {
    fx.records.push_back({{static_cast<std::uint8_t>(i), 0, 1, 2, 3, 4, 5, 6}, false});
  }
  test_support::scratch_dir dir;
  ASSERT_TRUE(btrieve::testing::write_fixture(dir / "data.dat", fx));
  const auto r = run_program(test_support::build_path("btrutil"), {"verify", "data.dat"},
                             dir.path(), time_bound_seconds);
  // Without index pages there is nothing to disagree with, so the exit code is 0 and the key's
  // line gives a count, not a verdict.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("data.dat: data-only (no index pages)"), std::string::npos) << r.out;
  EXPECT_EQ(key_line(r.out, 0), "key 0: no index pages (30 records in the engine's order)");
}

TEST(verify, usage_errors_exit_2_and_unreadable_files_1) {
  test_support::scratch_dir dir;
  const std::string btrutil = test_support::build_path("btrutil");
  // No file, two files, and an unknown option. Neither a nor b exists in the scratch directory, so
  // exit code 2 also shows that usage is checked before a file is opened.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify"}, {"verify", "a", "b"}, {"verify", "--yaml", "a"}}) {
    const auto r = run_program(btrutil, args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("btrutil: ", 0), 0u) << r.err;
  }
  // The classic spelling must reach the same command. Status 12 is Btrieve's "file not found", a
  // failure to read and so exit code 1.
  const auto missing = run_program(btrutil, {"-VERIFY", "missing.dat"}, dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("btrutil: missing.dat: status 12: ", 0), 0u) << missing.err;
}

}  // namespace
