// A file several times larger than the page cache: every record still reads as written, in file
// order (pages read in runs, the cache reused again and again) and in scattered order (pages read
// alone), with page sizes that divide 64 KiB and one that does not; and the file's pages resident
// in the process stay near a small budget whatever the file's size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr std::size_t budget = 256 * 1024;

// Every byte of a record follows from its number, so a page read from the wrong place or a page
// lost by a release shows.
std::uint8_t record_byte(std::size_t record, std::size_t offset) {
  return static_cast<std::uint8_t>((record * 131 + offset * 7 + (offset >> 8)) & 0xFF);
}

struct budget_case {
  const char* name;
  std::uint16_t page_size;
  std::uint16_t record_length;
  std::size_t records;
};

void PrintTo(const budget_case& c, std::ostream* out) { *out << c.name; }

class mapped_budget : public ::testing::TestWithParam<budget_case> {
 protected:
  void SetUp() override {
    const budget_case& c = GetParam();
    path_ = folder_ / (std::string(c.name) + ".dat");
    btrieve::file_definition d;
    d.version = 6;
    d.page_size = c.page_size;
    d.record_length = c.record_length;
    d.keys = {
        btrieve::testing::key({btrieve::testing::segment(1, 4, btrieve::type_unsigned_binary)})};
    ASSERT_TRUE(
        btrieve::testing::write_generated(path_, d, c.records, [&](std::size_t i, std::uint8_t* r) {
          for (std::size_t o = 0; o < c.record_length; ++o) r[o] = record_byte(i, o);
          btrieve::put_u32(r, static_cast<std::uint32_t>(i));
        }));
    // The file must be several times the budget and the cache, or nothing is reused.
    ASSERT_GT(std::filesystem::file_size(path_), 8 * budget);
  }

  // The record's number, after checking every byte of it.
  static std::size_t checked(const std::vector<std::uint8_t>& r) {
    const std::size_t number = btrieve::get_u32(r.data());
    for (std::size_t o = 4; o < r.size(); ++o) {
      if (r[o] != record_byte(number, o)) {
        ADD_FAILURE() << "record " << number << " differs at offset " << o;
        break;
      }
    }
    return number;
  }

  test_support::scratch_dir folder_;
  std::string path_;
};

// File-backed pages resident in this process, from /proc/self/status; -1 where not available.
long resident_file_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST_P(mapped_budget, records_in_file_order_read_as_written) {
  btrieve::error err;
  auto f = btrieve::file::open(path_, &err);
  ASSERT_TRUE(f) << err.reason;
  std::size_t expected = 0;
  std::vector<std::uint8_t> copy;
  ASSERT_EQ(f->for_each_record(
                [&](const std::uint8_t* data, std::size_t length) {
                  copy.assign(data, data + length);
                  EXPECT_EQ(checked(copy), expected);
                  ++expected;
                  return true;
                },
                &err),
            0)
      << err.reason;
  EXPECT_EQ(expected, GetParam().records);
}

TEST_P(mapped_budget, records_in_scattered_order_read_as_written) {
  btrieve::error err;
  auto f = btrieve::file::open(path_, &err);
  ASSERT_TRUE(f) << err.reason;
  std::vector<std::uint32_t> addresses;
  std::uint32_t address = 0;
  for (int s = f->first_address(&address, &err); s == 0;
       s = f->next_address(address, &address, &err)) {
    addresses.push_back(address);
  }
  ASSERT_EQ(addresses.size(), GetParam().records);
  // A stride prime to the count visits every record once, each far from the one before, with
  // runs in file order in between (every 64th step goes to the next record) so that mapped and
  // read pages alternate.
  const std::size_t n = addresses.size();
  std::vector<std::uint8_t> record;
  std::size_t at = 0;
  std::vector<bool> seen(n, false);
  for (std::size_t step = 0; step < n; ++step) {
    ASSERT_EQ(f->read_record(addresses[at], &record, &err), 0) << err.reason;
    const std::size_t number = checked(record);
    ASSERT_EQ(number, at);
    seen[at] = true;
    std::size_t next = step % 64 == 63 ? at + 1 : at + 7919;
    next %= n;
    while (seen[next] && step + 1 < n) next = (next + 1) % n;
    at = next;
  }
}

TEST_P(mapped_budget, resident_pages_stay_near_the_budget) {
  const long before = resident_file_kib();
  if (before < 0) GTEST_SKIP() << "no RssFile in /proc/self/status";
  btrieve::error err;
  auto f = btrieve::file::open(path_, &err);
  ASSERT_TRUE(f) << err.reason;
  long highest = before;
  std::size_t visited = 0;
  ASSERT_EQ(f->for_each_record(
                [&](const std::uint8_t*, std::size_t) {
                  if (++visited % 64 == 0) highest = std::max(highest, resident_file_kib());
                  return true;
                },
                &err),
            0)
      << err.reason;
  // The budget, one block more for a page that reaches into the next one, and room for pages of
  // the test program itself that come in meanwhile.
  EXPECT_LE(highest - before, static_cast<long>((budget + 64 * 1024) / 1024) + 512);
}

INSTANTIATE_TEST_SUITE_P(page_sizes, mapped_budget,
                         ::testing::Values(budget_case{"p4096", 4096, 1007, 3000},
                                           budget_case{"p512", 512, 100, 20000},
                                           budget_case{"p1536", 1536, 300, 8000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
