// Damaged files: every truncation of a small valid file, and single-field mutations, each give a
// status and a reason, never a crash, a hang or a read out of bounds (run under the sanitizer
// build too).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/key_index.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/scratch_dir.h"

namespace btrieve {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}
void store(const std::string& path, const bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<long>(content.size()));
}

// Reads everything the engine can read: every record in physical order, and every key path
// with every record along it. Returns the first failure.
int read_everything(const std::string& path, page_access access, error* err) {
  auto f = file::open(path, err, access);
  if (!f) return err->status;
  // The walk in parts at once meets the same first damage as the walk in one piece.
  error whole;
  const int one = f->for_each_slot([](std::uint32_t, const std::uint8_t*) { return true; }, &whole);
  for (std::size_t parts : {2, 3, 8}) {
    error in_parts;
    EXPECT_EQ(f->for_each_slot_in_parts(
                  parts, [](std::size_t, std::uint32_t, const std::uint8_t*) {}, &in_parts),
              one)
        << parts << " parts";
    EXPECT_EQ(in_parts.reason, whole.reason) << parts << " parts";
  }
  if (int s = f->for_each_record([](const std::uint8_t*, std::size_t) { return true; }, err)) {
    return s;
  }
  std::vector<std::uint8_t> record;
  for (std::size_t k = 0; k < f->definition().keys.size(); ++k) {
    std::unique_ptr<key_index> index;
    if (int s = key_index::build(*f, static_cast<int>(k), &index, err)) return s;
    for (std::size_t r = 0; r < index->size(); ++r) {
      if (int s = f->read_record(index->address(r), &record, err)) return s;
    }
  }
  std::uint32_t address = 0;
  int s = f->first_address(&address, err);
  while (s == 0) s = f->next_address(address, &address, err);
  return s == status_end_of_file ? 0 : s;
}

// 5.x and 6.x files of 512-byte pages: 16-byte records with variable parts (some over several
// fragments), key 0 an integer with linked duplicates, key 1 a unique zstring.
std::string write_valid(int version) {
  testing::fixture fx;
  fx.definition.version = version;
  fx.definition.page_size = 512;
  fx.definition.record_length = 16;
  fx.definition.variable = true;
  fx.definition.keys = {testing::key({testing::segment(1, 2, type_integer, flag_duplicates)}),
                        testing::key({testing::segment(5, 8, type_zstring)})};
  fx.fragment_limit = 150;
  for (int i = 0; i < 30; ++i) {
    bytes r(16, 0x33);
    put_u16(r.data(), static_cast<std::uint16_t>(i % 4));
    std::snprintf(reinterpret_cast<char*>(r.data() + 4), 8, "rec%03d", i);
    for (int j = 0; j < (i % 5) * 70; ++j) r.push_back(static_cast<std::uint8_t>(j));
    fx.records.push_back({r, false});
  }
  const std::string path = test_support::test_scratch() / "valid.dat";
  EXPECT_TRUE(testing::write_fixture(path, fx));
  return path;
}

class damaged : public ::testing::TestWithParam<int> {};

TEST_P(damaged, the_valid_file_reads) {
  error err;
  EXPECT_EQ(read_everything(write_valid(GetParam()), page_access::streamed, &err), 0) << err.reason;
}

TEST_P(damaged, every_truncation_gives_a_status_and_a_reason) {
  const std::string valid = write_valid(GetParam());
  const bytes content = load(valid);
  ASSERT_GT(content.size(), 5u * 512u);
  const std::string path = valid + ".cut";
  for (std::size_t length = 0; length < content.size(); ++length) {
    store(path, bytes(content.begin(), content.begin() + static_cast<long>(length)));
    for (page_access access : {page_access::streamed, page_access::cached}) {
      error err;
      const int s = read_everything(path, access, &err);
      ASSERT_NE(s, 0) << "length " << length;
      ASSERT_FALSE(err.reason.empty()) << "length " << length;
      ASSERT_TRUE(s == status_io_error || s == status_not_btrieve)
          << "length " << length << ": " << s;
    }
  }
}

struct mutation {
  const char* name;
  int version;  // 0: both
  // Offset to change, as a function of the valid file's layout; the bytes to put there.
  std::size_t offset;
  bytes value;
  int status;  // the status the format's rules give (0: the other copy of a pair serves)
};

// Layout of the valid files (512-byte pages, record length 16):
//  5.x: FCR page 0; data pages 1 and 2 (PRL 16 + 4 + 8 = 28, 18 slots a page); variable pages
//       from page 3. Slot 0 of page 1 at 0x206: record, vptr at +16, duplicate pointers at +20.
//  6.x: FCR physical 0 (live, usage 1), copy 1 (usage 0), PAT 2 (live) and 3; logical page n at
//       physical n + 3; data pages logical 1 and 2 (PRL 2 + 28 = 30, 16 slots), variable pages
//       from logical 3. Slot 0 of logical 1 at 0x806: usage, record at +2, vptr at +18.
const std::vector<mutation>& mutations() {
  static const std::vector<mutation> list = {
      {"page size not a multiple of 512", 0, 0x08, {0xE8, 0x03}, status_not_btrieve},
      {"page size 1024", 0, 0x08, {0x00, 0x04}, status_io_error},
      {"page size 0", 0, 0x08, {0x00, 0x00}, status_not_btrieve},
      {"record length one more", 0, 0x16, {17, 0}, status_io_error},
      {"record length 0", 0, 0x16, {0, 0}, status_io_error},
      {"physical record length one less", 0, 0x18, {27, 0}, status_io_error},
      {"record count one more", 0, 0x1C, {0, 0}, status_io_error},  // low word 30 -> 0
      {"record count high word", 0, 0x1A, {1, 0}, status_io_error},
      {"page count", 0, 0x28, {0xFF, 0x00}, status_io_error},
      {"page count high word", 0, 0x26, {0x01, 0x00}, status_io_error},
      {"number of keys", 0, 0x14, {0xFF, 0x00}, status_io_error},
      {"key position beyond the record", 0, 0x110 + 0x14, {0x20, 0}, status_io_error},
      {"key length disagrees with its segments", 0, 0x110 + 0x0A, {9, 0}, status_io_error},
      {"duplicate pointer offset outside the slot", 0, 0x110 + 0x12, {0xF0, 0}, status_io_error},
      {"unknown key type", 0, 0x110 + 0x1C, {12}, status_not_btrieve},
      {"compressed", 0, 0x106, {0x09, 0}, status_not_btrieve},
      {"blank truncation", 0, 0x106, {0x03, 0}, status_not_btrieve},
      {"not a Btrieve file", 0, 0x00, {0x12}, status_not_btrieve},
      // 5.x
      {"needs recovery", 5, 0x22, {0xFF, 0xFF}, status_io_error},
      {"variable marker disagrees", 5, 0x38, {0x00}, status_io_error},
      {"deleted chain into the control record", 5, 0x10, {0, 0, 0x10, 0}, status_io_error},
      {"deleted chain not on a slot boundary", 5, 0x10, {0, 0, 0x07, 0x02}, status_io_error},
      {"data page with a wrong page number", 5, 0x200 + 3, {7}, status_io_error},
      {"vptr to a page beyond the file", 5, 0x206 + 28 + 16, {0x7F, 0, 0, 0}, status_io_error},
      {"vptr to a data page", 5, 0x206 + 28 + 16, {0, 1, 0, 0}, status_io_error},
      {"vptr fragment beyond the directory", 5, 0x206 + 28 + 16 + 3, {0x40}, status_io_error},
      {"fragment count of a variable page", 5, 0x600 + 0x0A, {0xFF, 0x7F}, status_io_error},
      {"fragment offset outside the page", 5, 0x600 + 0x200 - 2, {0xF0, 0x01}, status_io_error},
      {"duplicate pointer broken", 5, 0x206 + 20 + 4, {0, 0, 0, 0x60}, status_io_error},
      // 6.x
      {"key counts differ", 6, 0x76, {3}, status_io_error},
      {"key attribute table outside", 6, 0x78, {0xFF, 0x01}, status_io_error},
      {"variable-allocation tails", 6, 0x106, {0x01, 0x08}, status_not_btrieve},
      {"live page allocation table not marked", 6, 0x400 + 1, {'X'}, status_ok},
      {"pat entry beyond the file", 6, 0x400 + 8, {0x7F}, status_io_error},
      {"pat entry of unknown type", 6, 0x400 + 8 + 1, {0x47}, status_io_error},
      {"pat entry to the wrong page", 6, 0x400 + 8 + 2, {0x05}, status_io_error},
      {"data page header names another page", 6, 0x800 + 2, {0x02}, status_io_error},
      {"logical page count too large", 6, 0x26, {0x10, 0x00}, status_io_error},
      {"vptr to a page beyond the count", 6, 0x806 + 30 + 18, {0x7F, 0, 0, 0}, status_io_error},
      {"vptr fragment beyond the directory", 6, 0x806 + 30 + 18 + 3, {0x40}, status_io_error},
      {"duplicate pointer broken", 6, 0x806 + 22 + 4, {0, 0, 0, 0x61}, status_io_error},
  };
  return list;
}

TEST_P(damaged, single_field_mutations) {
  const std::string valid = write_valid(GetParam());
  const bytes content = load(valid);
  const std::string path = valid + ".mutated";
  for (const auto& m : mutations()) {
    if (m.version != 0 && m.version != GetParam()) continue;
    SCOPED_TRACE(m.name);
    bytes changed = content;
    ASSERT_LE(m.offset + m.value.size(), changed.size());
    ASSERT_NE(0, std::memcmp(changed.data() + m.offset, m.value.data(), m.value.size()))
        << "the mutation changes nothing";
    std::memcpy(changed.data() + m.offset, m.value.data(), m.value.size());
    store(path, changed);
    for (page_access access : {page_access::streamed, page_access::cached}) {
      error err;
      EXPECT_EQ(read_everything(path, access, &err), m.status) << err.reason;
      EXPECT_EQ(err.reason.empty(), m.status == status_ok) << err.reason;
    }
  }
}

TEST_P(damaged, variable_chain_in_a_loop_ends) {
  // A fragment that names itself as its successor.
  const std::string valid = write_valid(GetParam());
  bytes content = load(valid);
  // Find the first variable page's fragment 0 and point its vptr at itself.
  const std::size_t page = GetParam() == 5 ? 3 : 3 + 3;
  const std::size_t base = page * 512;
  const std::uint16_t entry = get_u16(content.data() + base + 512 - 2);
  ASSERT_NE(entry, 0xFFFF);
  if (GetParam() == 5) put_u16(content.data() + base + 512 - 2, entry | 0x8000);
  put_vptr(content.data() + base + (entry & 0x7FFF), GetParam() == 5 ? 3 : 3, 0);
  const std::string path = valid + ".loop";
  store(path, content);
  error err;
  EXPECT_EQ(read_everything(path, page_access::streamed, &err), status_io_error);
  EXPECT_FALSE(err.reason.empty());
}

INSTANTIATE_TEST_SUITE_P(versions, damaged, ::testing::Values(5, 6));

}  // namespace
}  // namespace btrieve
