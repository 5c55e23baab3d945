// Damaged catalogues: every truncation of a small catalogue file, and each field the format notes
// define (control record, page allocation table, data page, record slot, variable part) set to
// 0, 1, an odd value and a huge one, run through qx_www and btrutil. Every run must end within its
// time bound with a defined code and message, no sanitizer report, and the catalogue unchanged;
// where the notes make the file unreadable, the run must refuse it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "tests/reliability/damaged.h"
#include "tests/support/catalogue.h"
#include "tests/support/program_run.h"

namespace reliability {
namespace {

const char* outcome_name(outcome o) {
  switch (o) {
    case outcome::complete:
      return "read (complete run)";
    case outcome::refused:
      return "refused (exit 90, journal names the file)";
    default:
      return "broken";
  }
}

// Tallies outcomes by class for the test's output.
struct tally {
  std::map<std::string, int> counts;
  void add(const std::string& label, const run_report& r) {
    ++counts[label + ": qx_www " + outcome_name(r.result) + ", btrutil stat " +
             std::to_string(r.stat_code) + " save " + std::to_string(r.save_code) + " recover " +
             std::to_string(r.recover_code)];
  }
  void print() const {
    for (const auto& [what, n] : counts) std::printf("  %4d  %s\n", n, what.c_str());
  }
};

// --- Truncations -------------------------------------------------------------------------------

constexpr int truncation_shards = 32;

// galfill.dat of 5.x with pages of 1024 bytes and one library: the control record page and one
// data page, 2048 bytes. Every shorter length loses part of the file the control record counts.
class truncation : public ::testing::TestWithParam<int> {};

TEST_P(truncation, every_shorter_library_file_is_refused) {
  catalogue_kind kind;
  kind.version = 5;
  kind.library_page_size = 1024;
  kind.one_library = true;
  const catalogue_files whole = make_catalogue(kind);
  ASSERT_EQ(whole.libraries.size(), 2048u);
  const auto own = records_of(whole.libraries);
  tally t;
  for (std::size_t length = GetParam(); length < whole.libraries.size();
       length += truncation_shards) {
    catalogue_files cut = whole;
    cut.libraries.resize(length);
    // Below the end of the first key specification the control record itself is incomplete.
    const expect e = length < 0x110 + 30 ? expect::refused_at_open : expect::refused;
    run_report r = run_damaged(cut, "galfill.dat", e);
    EXPECT_NE(r.result, outcome::broken) << "cut to " << length << " bytes: " << r.problem;
    EXPECT_EQ(check_recovered(r, own, 1024, length), "") << "cut to " << length << " bytes";
    t.add(length < 1024 ? "in the control record" : "in the data page", r);
  }
  t.print();
}

INSTANTIATE_TEST_SUITE_P(shards, truncation, ::testing::Range(0, truncation_shards));

// The same for 6.x (control record and PAT copies, then the data page) in steps, and at every
// page boundary and the bytes either side of it.
TEST(truncation_v6, lengths_across_every_page_are_refused) {
  catalogue_kind kind;
  kind.version = 6;
  kind.one_library = true;
  const catalogue_files whole = make_catalogue(kind);
  const std::size_t size = whole.libraries.size();
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < size; at += 97) lengths.push_back(at);
  for (std::size_t page = 1536; page < size; page += 1536) {
    lengths.insert(lengths.end(), {page - 1, page, page + 1});
  }
  lengths.push_back(size - 1);
  const auto own = records_of(whole.libraries);
  tally t;
  for (std::size_t length : lengths) {
    catalogue_files cut = whole;
    cut.libraries.resize(length);
    run_report r = run_damaged(cut, "galfill.dat", expect::refused);
    EXPECT_NE(r.result, outcome::broken) << "cut to " << length << " bytes: " << r.problem;
    EXPECT_EQ(check_recovered(r, own, 1536, length), "") << "cut to " << length << " bytes";
    t.add("6.x cut", r);
  }
  t.print();
}

// galfilf.dat of both versions holds one record a page: cut at and around every page boundary and
// in mid-page, recover writes every record of the pages left whole, and only the file's own.
TEST(truncation_files, recover_keeps_every_record_of_the_whole_pages) {
  for (int version : {5, 6}) {
    catalogue_kind kind;
    kind.version = version;
    const catalogue_files whole = make_catalogue(kind);
    const auto own = records_of(whole.files);
    ASSERT_EQ(own.size(), 3u);
    const std::size_t page = kind.page_size;
    tally t;
    for (std::size_t end = page; end <= whole.files.size(); end += page) {
      for (std::size_t length : {end - 1, end, end + page / 2}) {
        if (length >= whole.files.size()) continue;
        catalogue_files cut = whole;
        cut.files.resize(length);
        run_report r = run_damaged(cut, "galfilf.dat", expect::either);
        EXPECT_NE(r.result, outcome::broken) << "cut to " << length << " bytes: " << r.problem;
        EXPECT_EQ(check_recovered(r, own, page, length), "")
            << version << ".x cut to " << length << " bytes";
        t.add(std::to_string(version) + ".x galfilf.dat cut", r);
      }
    }
    t.print();
  }
}

// --- Mutations ---------------------------------------------------------------------------------

enum class encoding { u8, u16, u32, hl32, pref_page };

constexpr std::array<const char*, 4> value_names = {"0", "1", "odd", "huge"};

void put_value(std::string& bytes, std::size_t at, encoding e, int which) {
  static const std::uint32_t values[4] = {0, 1, 0x02B3, 0xFFFFFFFF};
  const std::uint32_t v = values[which];
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data()) + at;
  switch (e) {
    case encoding::u8:
      p[0] = static_cast<std::uint8_t>(which == 2 ? 0xB3 : v);
      break;
    case encoding::u16:
      btrieve::put_u16(p, static_cast<std::uint16_t>(v));
      break;
    case encoding::u32:
      btrieve::put_u32(p, v);
      break;
    case encoding::hl32:
      btrieve::put_hl32(p, v);
      break;
    case encoding::pref_page:  // the page number of a page reference, its type kept
      btrieve::put_pref(p, v & 0xFFFFFF, p[1]);
      break;
  }
}

constexpr expect O = expect::refused_at_open;
constexpr expect R = expect::refused;
constexpr expect E = expect::either;

struct field_row {
  const char* name;
  int version;  // 5, 6, or 0 for both
  bool variable_only;
  std::function<std::size_t(const file_layout&, const std::string&)> where;
  encoding enc;
  std::array<expect, 4> expected;  // for 0, 1, odd, huge
};

std::size_t at(std::size_t offset, const file_layout&, const std::string&) { return offset; }
auto fixed(std::size_t offset) {
  return [offset](const file_layout& l, const std::string& b) { return at(offset, l, b); };
}
// A field of the first segment specification of a key (6.x: found through the KAT).
auto key_spec(int key, std::size_t field) {
  return [key, field](const file_layout& l, const std::string& b) -> std::size_t {
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
    std::size_t spec = 0x110 + 30 * static_cast<std::size_t>(key);  // one segment per key before
    if (l.version == 6) spec = btrieve::get_u16(p + btrieve::get_u16(p + 0x78) + 2 * key);
    return spec + field;
  };
}
// The PAT entry that maps the first data page.
std::size_t data_entry(const file_layout& l, const std::string& b) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  for (std::size_t n = 1;; ++n) {
    const std::uint8_t* e = p + l.pat + 4 * n + 4;
    if (btrieve::get_pref_page(e) * l.page_size == l.first_data) return l.pat + 4 * n + 4;
  }
}
std::size_t dup_pointers(const file_layout& l, const std::string& b) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  return l.first_slot + btrieve::get_u16(p + key_spec(0, 0x12)(l, b));
}
std::size_t vptr(const file_layout& l, const std::string&) {
  return l.first_slot + l.data_offset + l.record_length;
}

const std::vector<field_row>& field_rows() {
  static const std::vector<field_row> rows = {
      // Control record, both versions.
      {"page_size", 0, false, fixed(0x08), encoding::u16, {O, O, O, O}},
      {"flags_0x0A", 0, false, fixed(0x0A), encoding::u16, {E, O, O, O}},
      {"number_of_keys", 0, false, fixed(0x14), encoding::u16, {R, E, O, O}},
      {"record_length", 0, false, fixed(0x16), encoding::u16, {O, O, E, O}},
      {"physical_record_length", 0, false, fixed(0x18), encoding::u16, {O, O, O, O}},
      {"record_count", 0, false, fixed(0x1A), encoding::hl32, {R, R, R, R}},
      {"page_count", 0, false, fixed(0x26), encoding::hl32, {R, R, R, R}},
      {"file_flags", 0, false, fixed(0x106), encoding::u16, {E, E, O, O}},
      {"key0_flags", 0, false, key_spec(0, 0x08), encoding::u16, {E, E, E, E}},
      {"key0_length", 0, false, key_spec(0, 0x0A), encoding::u16, {E, E, E, E}},
      {"key0_duplicate_offset", 0, false, key_spec(0, 0x12), encoding::u16, {E, E, E, E}},
      {"key0_segment_offset", 0, false, key_spec(0, 0x14), encoding::u16, {E, E, E, O}},
      {"key0_segment_length", 0, false, key_spec(0, 0x16), encoding::u16, {E, E, E, O}},
      {"key0_type", 0, false, key_spec(0, 0x1C), encoding::u8, {E, E, E, E}},
      {"data_page_number",
       0,
       false,
       [](const file_layout& l, const std::string&) { return l.first_data; },
       encoding::hl32,
       {E, E, E, E}},
      // 5.x control record.
      {"page_zero_number", 5, false, fixed(0x00), encoding::hl32, {E, O, O, O}},
      {"version", 5, false, fixed(0x06), encoding::u16, {O, O, O, O}},
      {"first_deleted", 5, false, fixed(0x10), encoding::hl32, {E, E, E, E}},
      {"needs_recovery", 5, false, fixed(0x22), encoding::u16, {E, E, E, O}},
      {"variable_marker", 5, false, fixed(0x38), encoding::u8, {E, E, E, E}},
      {"log_key", 5, false, fixed(0x10C), encoding::u8, {E, E, E, E}},
      // 5.x fields whose meaning the notes only guess at: any value is read or refused.
      {"v5_word_0x04", 5, false, fixed(0x04), encoding::u16, {E, E, E, E}},
      {"v5_field_0x0C", 5, false, fixed(0x0C), encoding::u32, {E, E, E, E}},
      {"v5_current_data_page", 5, false, fixed(0x20), encoding::u16, {E, E, E, E}},
      {"v5_word_0x24", 5, false, fixed(0x24), encoding::u16, {E, E, E, E}},
      {"v5_unused_bytes", 5, false, fixed(0x2A), encoding::u16, {E, E, E, E}},
      // 5.x data page: bit 15 of the word at 4 marks it.
      {"data_page_marker",
       5,
       false,
       [](const file_layout& l, const std::string&) { return l.first_data + 4; },
       encoding::u16,
       {R, R, R, E}},
      // 6.x control record.
      {"signature", 6, false, fixed(0x00), encoding::u16, {O, O, O, O}},
      {"usage_count", 6, false, fixed(0x04), encoding::u32, {E, E, E, E}},
      {"keys_again", 6, false, fixed(0x76), encoding::u8, {O, E, O, O}},
      {"total_segments", 6, false, fixed(0x77), encoding::u8, {E, E, E, E}},
      {"key_attribute_table", 6, false, fixed(0x78), encoding::u16, {E, E, E, O}},
      // 6.x fields the reader does not need, and the stale copy of the control record.
      {"v6_field_0x0C", 6, false, fixed(0x0C), encoding::u32, {E, E, E, E}},
      {"v6_deleted_0x10", 6, false, fixed(0x10), encoding::u32, {E, E, E, E}},
      {"v6_word_0x22", 6, false, fixed(0x22), encoding::u16, {E, E, E, E}},
      {"v6_variable_0x38", 6, false, fixed(0x38), encoding::u32, {E, E, E, E}},
      {"v6_acs_name", 6, false, fixed(0x3C), encoding::u32, {E, E, E, E}},
      {"v6_format_0x4A", 6, false, fixed(0x4A), encoding::u16, {E, E, E, E}},
      {"v6_stale_copy_usage",
       6,
       false,
       [](const file_layout& l, const std::string&) { return l.page_size + 4; },
       encoding::u32,
       {E, E, E, E}},
      // 6.x page allocation table.
      {"pat_signature",
       6,
       false,
       [](const file_layout& l, const std::string&) { return l.pat; },
       encoding::u16,
       {E, E, E, E}},
      {"pat_word_2",
       6,
       false,
       [](const file_layout& l, const std::string&) { return l.pat + 2; },
       encoding::u16,
       {E, E, E, E}},
      {"pat_copy_usage_count",
       6,
       false,
       [](const file_layout& l, const std::string&) {
         return (l.pat == 2 * l.page_size ? 3 : 2) * l.page_size + 4;
       },
       encoding::u32,
       {E, E, E, E}},
      {"pat_usage_count",
       6,
       false,
       [](const file_layout& l, const std::string&) { return l.pat + 4; },
       encoding::u32,
       {E, E, E, E}},
      {"pat_entry_page", 6, false, data_entry, encoding::pref_page, {E, E, R, R}},
      {"pat_entry_type",
       6,
       false,
       [](const file_layout& l, const std::string& b) { return data_entry(l, b) + 1; },
       encoding::u8,
       {R, R, R, R}},
      // 6.x record slot: a usage count of 0 empties it.
      {"slot_usage_count",
       6,
       false,
       [](const file_layout& l, const std::string&) { return l.first_slot; },
       encoding::u16,
       {R, E, E, E}},
      // Variable parts.
      {"variable_pointer", 0, true, vptr, encoding::u32, {E, E, E, E}},
  };
  return rows;
}

struct mutation_case {
  int version;
  bool variable;
  const char* file;  // galfilf.dat or galfill.dat
  const field_row* row;
};

std::vector<mutation_case> mutation_cases() {
  std::vector<mutation_case> out;
  for (const field_row& row : field_rows()) {
    for (int version : {5, 6}) {
      if (row.version != 0 && row.version != version) continue;
      if (row.variable_only) {
        out.push_back({version, true, "galfilf.dat", &row});
        continue;
      }
      out.push_back({version, false, "galfilf.dat", &row});
      out.push_back({version, false, "galfill.dat", &row});
    }
  }
  return out;
}

class mutation : public ::testing::TestWithParam<mutation_case> {};

TEST_P(mutation, ends_with_a_defined_code_and_the_catalogue_unchanged) {
  const mutation_case& c = GetParam();
  catalogue_kind kind;
  kind.version = c.version;
  kind.variable_files = c.variable;
  const catalogue_files whole = make_catalogue(kind);
  const bool files = std::string(c.file) == "galfilf.dat";
  const std::string& original = files ? whole.files : whole.libraries;
  const file_layout l = layout_of(original);
  const std::size_t offset = c.row->where(l, original);
  const auto own = records_of(original);
  tally t;
  for (int which = 0; which < 4; ++which) {
    catalogue_files damaged = whole;
    std::string& bytes = files ? damaged.files : damaged.libraries;
    put_value(bytes, offset, c.row->enc, which);
    if (bytes == original) continue;  // the value the file already holds
    run_report r = run_damaged(damaged, c.file, c.row->expected[which]);
    EXPECT_NE(r.result, outcome::broken)
        << c.row->name << " = " << value_names[which] << ": " << r.problem;
    // Past the control record the record layout stands: what recover writes is the file's own.
    if (offset >= l.page_size) {
      EXPECT_EQ(check_recovered(r, own, l.page_size, 0), "")
          << c.row->name << " = " << value_names[which];
    }
    t.add(std::string(c.row->name) + " = " + value_names[which], r);
  }
  t.print();
}

std::string case_name(const ::testing::TestParamInfo<mutation_case>& info) {
  const mutation_case& c = info.param;
  return std::string("v") + std::to_string(c.version) + "_" +
         (std::string(c.file) == "galfilf.dat" ? "galfilf_" : "galfill_") + c.row->name;
}

INSTANTIATE_TEST_SUITE_P(fields, mutation, ::testing::ValuesIn(mutation_cases()), case_name);

// --- Pointers that lead back to where they start ------------------------------------------------

struct loop_case {
  const char* name;
  int version;
  bool variable;
  std::function<void(std::string&, const file_layout&)> damage;
  expect expected;
};

void put_hl32_at(std::string& b, std::size_t at, std::uint32_t v) {
  btrieve::put_hl32(reinterpret_cast<std::uint8_t*>(b.data()) + at, v);
}

// The address of the first slot, as index entries and duplicate pointers hold it (5.x: physical
// offset; 6.x: logical page * P + offset in the page).
std::uint32_t first_slot_address(const file_layout& l, const std::string& b) {
  if (l.version == 5) return static_cast<std::uint32_t>(l.first_slot);
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  const std::size_t entry = data_entry(l, b);
  const std::size_t logical = (entry - l.pat - 4) / 4;
  (void)p;
  return static_cast<std::uint32_t>(logical * l.page_size + 6);
}

// The fragment the first record's variable part starts in: its directory entry is pointed at the
// fragment's own start and the fragment's next pointer at itself.
void fragment_loop(std::string& b, const file_layout& l) {
  auto* p = reinterpret_cast<std::uint8_t*>(b.data());
  const std::uint8_t* v = p + vptr(l, b);
  const std::uint32_t page = btrieve::get_vptr_page(v);
  const std::uint8_t fragment = btrieve::get_vptr_fragment(v);
  std::size_t physical = page;
  if (l.version == 6) {
    physical = btrieve::get_pref_page(p + l.pat + 4 * page + 4);
  }
  std::uint8_t* base = p + physical * l.page_size;
  std::uint8_t* dir = base + l.page_size - 2 - 2 * fragment;
  std::uint16_t entry = btrieve::get_u16(dir);
  if (l.version == 5) btrieve::put_u16(dir, static_cast<std::uint16_t>(entry | 0x8000));
  std::uint8_t* start = base + (entry & 0x7FFF);
  std::memcpy(start, v, 4);  // the next fragment is this one
}

const std::vector<loop_case>& loop_cases() {
  static const std::vector<loop_case> cases = {
      {"v5_variable_fragment_to_itself", 5, true, fragment_loop, R},
      {"v6_variable_fragment_to_itself", 6, true, fragment_loop, R},
      {"v5_duplicate_pointers_to_own_slot", 5, false,
       [](std::string& b, const file_layout& l) {
         const std::uint32_t self = first_slot_address(l, b);
         put_hl32_at(b, dup_pointers(l, b), self);
         put_hl32_at(b, dup_pointers(l, b) + 4, self);
       },
       E},
      {"v6_duplicate_pointers_to_own_slot", 6, false,
       [](std::string& b, const file_layout& l) {
         const std::uint32_t self = first_slot_address(l, b);
         put_hl32_at(b, dup_pointers(l, b), self);
         put_hl32_at(b, dup_pointers(l, b) + 4, self);
       },
       E},
      {"v5_duplicate_pointers_huge", 5, false,
       [](std::string& b, const file_layout& l) { put_hl32_at(b, dup_pointers(l, b), 0x7FFFFFF0); },
       E},
      {"v5_deleted_chain_to_itself", 5, false,
       [](std::string& b, const file_layout& l) {
         // The first deleted slot is the first slot, whose first bytes name itself again.
         const std::uint32_t self = first_slot_address(l, b);
         put_hl32_at(b, 0x10, self);
         put_hl32_at(b, l.first_slot, self);
       },
       R},
      {"v6_page_table_entry_to_the_control_record", 6, false,
       [](std::string& b, const file_layout& l) {
         btrieve::put_pref(reinterpret_cast<std::uint8_t*>(b.data()) + data_entry(l, b), 0, 0x44);
       },
       R},
      {"v6_second_data_page_mapped_on_the_first", 6, false,
       [](std::string& b, const file_layout& l) {
         auto* p = reinterpret_cast<std::uint8_t*>(b.data());
         const std::size_t first = data_entry(l, b);
         btrieve::put_pref(p + first + 4, static_cast<std::uint32_t>(l.first_data / l.page_size),
                           0x44);
       },
       R},
  };
  return cases;
}

class pointer_loop : public ::testing::TestWithParam<std::size_t> {};

TEST_P(pointer_loop, ends_with_a_defined_code) {
  const loop_case& c = loop_cases()[GetParam()];
  catalogue_kind kind;
  kind.version = c.version;
  kind.variable_files = c.variable;
  const catalogue_files whole = make_catalogue(kind);
  catalogue_files damaged = whole;
  c.damage(damaged.files, layout_of(whole.files));
  ASSERT_NE(damaged.files, whole.files);
  run_report r = run_damaged(damaged, "galfilf.dat", c.expected);
  EXPECT_NE(r.result, outcome::broken) << c.name << ": " << r.problem;
  EXPECT_EQ(check_recovered(r, records_of(whole.files), 0, 0), "") << c.name;
  tally t;
  t.add(c.name, r);
  t.print();
}

INSTANTIATE_TEST_SUITE_P(cases, pointer_loop, ::testing::Range<std::size_t>(0, 8),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(loop_cases()[info.param].name);
                         });

// --- Library names that would lead out of the site ----------------------------------------------

// Names a board could hold that, taken as file names, would put a page outside the library folder
// or the site: such libraries are not shown, and nothing is written outside the site.
TEST(hostile_names, no_page_outside_the_site) {
  const std::vector<std::string> names = {"..",  "../../X", "..\\..\\X", "/TMP/X",
                                          "C:X", "A\"B",    "<B>",       "GOOD"};
  std::vector<test_support::library_spec> libraries;
  std::vector<test_support::file_spec> files;
  for (const auto& name : names) {
    libraries.push_back({name, "Title", 0, "", "", 1, {}});
    files.push_back({name, "FILE.ZIP", "1030916", "0000000000000001", 10, "A file\r"});
  }
  test_support::scratch_dir made;
  test_support::write_catalogue(made.path(), libraries, files);
  const catalogue_files catalogue = {made.read("galfilf.dat"), made.read("galfill.dat")};
  run_report r = run_damaged(catalogue, "galfilf.dat", expect::either);
  EXPECT_EQ(r.result, outcome::complete) << r.problem;
  EXPECT_EQ(r.site, (std::vector<std::string>{"site/index.htm", "site/libs/good.htm"}));
}

}  // namespace
}  // namespace reliability
