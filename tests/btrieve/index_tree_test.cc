// The check of a key against its index pages: a small file with a B-tree of three pages, intact
// and with one damage at a time, each found at its page; and the index walk and the recovery walk
// over damaged copies of the real sample files (control record bytes inverted, pages overwritten
// and zeroed, bytes all over the file flipped, the file cut short), where every check of a key
// and every recovery must end with an answer (the sanitizer build shows any read out of bounds)
// and an undamaged sample agrees on every key. The sample cases skip without the samples.
#include "btrieve/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "tests/btrieve/small_tree.h"
#include "tests/support/damaged_copies.h"
#include "tests/support/samples.h"
#include "tests/support/scratch_dir.h"

namespace {

// The whole file as a string of raw bytes. A path that cannot be opened gives an empty string
// rather than an error, so the caller notices it only when walk fails to open the copy it writes.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What one walk found. When the file does not open, keys and agreeing both stay 0, so comparing
// the two against each other says something only where opened is true.
struct walked {
  bool opened = false;
  int agreeing = 0;  // keys that agree
  int keys = 0;
  std::uint64_t recovered = 0;
};

// Checks every key of a file and recovers its records, as btrutil verify and recover do.
walked walk(const std::string& bytes) {
  const std::string path = test_support::test_scratch() / "index_tree.dat";
  {
    // The inner scope closes the stream, so all bytes are on disk before the open below. One path
    // serves every copy, and truncation keeps the tail of a longer earlier copy out of a shorter
    // one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  walked w;
  btrieve::error err;
  // A refused open is an acceptable answer for a damaged copy. The file object lives only inside
  // this if, so it is gone before the same path is opened again for recovery.
  if (auto f = btrieve::file::open(path, &err)) {
    w.opened = true;
    w.keys = static_cast<int>(f->definition().keys.size());
    for (int k = 0; k < w.keys; ++k) {
      btrieve::key_check c;
      // A failing status and a result other than agrees both leave the key uncounted; neither
      // fails the test here.
      if (btrieve::check_key_index(*f, k, &c, &err) == 0 &&
          c.result == btrieve::key_check::outcome::agrees) {
        ++w.agreeing;
      }
    }
  }
  std::vector<std::string> notes;
  // Tried whether or not the normal open succeeded, since recovery has to cope with files that
  // open refuses.
  if (auto f = btrieve::file::open_damaged(path, &err, &notes)) {
    std::uint64_t skipped = 0;
    f->recover_records([](const std::uint8_t*, std::size_t) { return true; },
                       [&](const std::string&) { ++skipped; }, &w.recovered, &err);
    // A recovery that visits a page again and again would hand out more records than the file has
    // slots.
    EXPECT_LE(w.recovered, f->slot_capacity());
  }
  return w;
}

// Checks key 0 only. Index damage is expected in the returned key_check, with the call itself
// still returning status 0. The expectations do not stop the function, because it returns a value
// and fatal gtest assertions need a void function; a failed open therefore yields a default
// key_check.
btrieve::key_check check(const std::string& bytes) {
  const std::string path = test_support::test_scratch() / "checked.dat";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  btrieve::error err;
  auto f = btrieve::file::open(path, &err);
  EXPECT_TRUE(f != nullptr) << err.reason;
  btrieve::key_check c;
  if (f) {
    EXPECT_EQ(btrieve::check_key_index(*f, 0, &c, &err), 0) << err.reason;
  }
  return c;
}

TEST(index_tree, a_small_tree_agrees_and_each_damage_is_found_at_its_page) {
  using outcome = btrieve::key_check::outcome;
  {
    const btrieve::key_check c =
        check(btrieve::testing::small_tree(test_support::test_scratch().path()).bytes);
    EXPECT_EQ(c.result, outcome::agrees) << c.damage.reason;
    EXPECT_EQ(c.records, 30u);
  }
  struct damage_case {
    const char* name;
    std::function<std::uint32_t(btrieve::testing::small_tree&)>
        damage;  // returns the page to be named
    outcome result;
    // Counted from 0 in key order: 3 is the fourth entry, 29 the last of the 30 records.
    std::size_t rank;  // for differs
  };
  const std::vector<damage_case> cases = {
      {"two leaf entries swapped",
       [](btrieve::testing::small_tree& t) {
         // Swaps entries 3 and 4 whole, so each key still goes with its own record address and
         // only the order is wrong. That is why the case expects differs at rank 3, not damaged.
         std::uint8_t* a = t.entry_at(t.left, 3);
         std::swap_ranges(a, a + btrieve::testing::small_tree::entry,
                          a + btrieve::testing::small_tree::entry);
         return t.left;
       },
       outcome::differs, 3},
      {"a key byte changed",
       [](btrieve::testing::small_tree& t) {
         // The key starts at byte 4 of an entry, after the child pointer. Only the index's copy
         // changes, so it no longer matches the key in the record it points to.
         t.entry_at(t.right, 2)[4] ^= 0x40;
         return t.right;
       },
       outcome::damaged, 0},
      {"a record address changed",
       [](btrieve::testing::small_tree& t) {
         // The record address follows the key, at byte 6 of the entry.
         btrieve::put_hl32(t.entry_at(t.left, 0) + 6, 7);
         return t.left;
       },
       outcome::damaged, 0},
      {"a child beyond the file",
       [](btrieve::testing::small_tree& t) {
         // For a bad child pointer the page to be named is the parent that holds it, here the
         // root, not the page it points to.
         btrieve::put_hl32(t.entry_at(t.root, 0), 0x00FFFFFF);
         return t.root;
       },
       outcome::damaged, 0},
      {"a child that is a data page",
       [](btrieve::testing::small_tree& t) {
         btrieve::put_hl32(t.entry_at(t.root, 0), 1);
         return t.root;
       },
       outcome::damaged, 0},
      {"the rightmost child back to the root",
       [](btrieve::testing::small_tree& t) {
         // The rightmost child pointer sits in the page header at byte 8, outside the entries.
         // Pointing it at its own page makes a cycle that an unguarded descent would never leave.
         btrieve::put_hl32(t.data() + t.root * btrieve::testing::small_tree::page + 8, t.root);
         return t.root;
       },
       outcome::damaged, 0},
      {"both children the same page",
       [](btrieve::testing::small_tree& t) {
         // Here there is no cycle, but the left leaf would be walked twice and the right one not
         // at all.
         btrieve::put_hl32(t.data() + t.root * btrieve::testing::small_tree::page + 8, t.left);
         return t.root;
       },
       outcome::damaged, 0},
      {"more entries than a page holds",
       [](btrieve::testing::small_tree& t) {
         // Bytes 6 and 7 of a page hold its entry count. Only the count changes; the entries stay
         // as they were.
         btrieve::put_u16(t.data() + t.left * btrieve::testing::small_tree::page + 6, 51);
         return t.left;
       },
       outcome::damaged, 0},
      {"a leaf without entries",
       [](btrieve::testing::small_tree& t) {
         btrieve::put_u16(t.data() + t.right * btrieve::testing::small_tree::page + 6, 0);
         return t.right;
       },
       outcome::damaged, 0},
      {"a leaf entry with a child",
       [](btrieve::testing::small_tree& t) {
         btrieve::put_hl32(t.entry_at(t.right, 0), t.left);
         return t.right;
       },
       outcome::damaged, 0},
      {"a leaf's last entry dropped",
       [](btrieve::testing::small_tree& t) {
         btrieve::put_u16(t.data() + t.right * btrieve::testing::small_tree::page + 6, 13);
         // Page 0 stands for no page to be named: the index simply ends one entry early, so rank
         // 29 has a record but no index entry.
         return 0u;
       },
       outcome::differs, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, so that damages do not add up.
    btrieve::testing::small_tree t(test_support::test_scratch().path());
    const std::string intact = t.bytes;
    const std::uint32_t page = c.damage(t);
    // Guards against a case that writes the value already there and so tests nothing.
    ASSERT_NE(t.bytes, intact);
    const btrieve::key_check r = check(t.bytes);
    EXPECT_EQ(r.result, c.result) << r.damage.reason;
    if (c.result == outcome::damaged) {
      EXPECT_EQ(r.damage.page, page) << r.damage.reason;
    } else if (page != 0) {
      EXPECT_EQ(r.rank, c.rank);
      EXPECT_EQ(r.page, page);
    } else {
      EXPECT_EQ(r.rank, c.rank);
      // With no entry at that rank there is no address to report.
      EXPECT_EQ(r.index_address, btrieve::none_address);
    }
  }
}

class index_tree_sample : public ::testing::TestWithParam<const char*> {};

TEST_P(index_tree_sample, damaged_copies_end_with_an_answer) {
  REQUIRE_SAMPLE(GetParam());
  const std::string original = read_file(test_support::sample_path(GetParam()));
  const walked whole = walk(original);
  ASSERT_TRUE(whole.opened);
  EXPECT_EQ(whole.agreeing, whole.keys);
  const std::size_t page = test_support::header_page_size(original);
  ASSERT_GT(page, 0u);
  std::vector<std::string> damaged;
  for (std::size_t at : {0x08, 0x14, 0x16, 0x18, 0x1A, 0x26, 0x110, 0x112, 0x11A, 0x124}) {
    damaged.push_back(test_support::with_byte_inverted(original, at));
  }
  // At most 24 pages of a file, spread over it.
  for (std::size_t start : test_support::spread_page_starts(original.size(), page, 24)) {
    damaged.push_back(test_support::with_page_start_overwritten(original, start));
    damaged.push_back(test_support::with_page_zeroed(original, start, page));
    // Cuts in the middle of a page: with 512-byte pages, a start of 1024 leaves 1280 bytes.
    damaged.push_back(original.substr(0, start + page / 2));
  }
  // Single bytes all over the file: index entries, child pointers and counts among them.
  const std::size_t step = std::max<std::size_t>(original.size() / 96, 1) | 1;
  for (std::size_t at = 12; at < original.size(); at += step) {
    std::string d = original;
    d[at] = static_cast<char>(d[at] ^ 0x5A);
    damaged.push_back(d);
  }
  int agreeing = 0;
  // Compared with the intact file's key count, so a copy that does not open or shows fewer keys is
  // not counted as agreeing. The number is only printed, since a flipped byte may lie where no key
  // check looks.
  for (const auto& d : damaged) agreeing += walk(d).agreeing == whole.keys ? 1 : 0;
  std::printf("  %zu damaged copies, %d with every key agreeing\n", damaged.size(), agreeing);
}

INSTANTIATE_TEST_SUITE_P(samples, index_tree_sample,
                         ::testing::Values("v5-fixed-512.dat", "v5-variable.dat",
                                           "v6-fixed-acs.dat", "v6-multi-acs.dat",
                                           "v6-variable.dat", "v6-large.dat"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // gtest allows only letters, digits and underscores in these names:
                           // v5-fixed-512.dat becomes v5_fixed_512_dat.
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-' || c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
