// A file several times larger than the file's page buffers: every record still reads as written,
// in file order (pages read in runs, the buffers reused again and again) and in scattered order
// (pages read alone), with page sizes that divide 64 KiB and one that does not; and the process's
// memory grows by no more than the buffers whatever the file's size.
#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

// Every byte of a record follows from its number, so a page read from the wrong place or a page
// lost by a release shows.
std::uint8_t record_byte(std::size_t record, std::size_t offset) {
  return static_cast<std::uint8_t>((record * 131 + offset * 7 + (offset >> 8)) & 0xFF);
}

struct buffers_case {
  const char* name;
  std::uint16_t page_size;
  std::uint16_t record_length;
  std::size_t records;
};

void PrintTo(const buffers_case& c, std::ostream* out) { *out << c.name; }

class page_buffers : public ::testing::TestWithParam<buffers_case> {
 protected:
  void SetUp() override {
    const buffers_case& c = GetParam();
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
    // The file must be several times the buffers, or nothing is reused.
    ASSERT_GT(std::filesystem::file_size(path_), 8 * buffer_bytes());
  }

  static std::size_t buffer_bytes() { return btrieve::file::cached_pages * GetParam().page_size; }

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

// Anonymous memory resident in this process, in KiB, from /proc/self/status; -1 where not
// available. Read into a buffer on the stack: an allocation here would be counted too.
long resident_anon_kib() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8192];
  std::size_t got = 0;
  for (ssize_t n; got + 1 < sizeof text && (n = ::read(fd, text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(fd);
  text[got] = '\0';
  const char* line = std::strstr(text, "\nRssAnon:");
  return line ? std::strtol(line + 9, nullptr, 10) : -1;
}

TEST_P(page_buffers, records_in_file_order_read_as_written) {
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

TEST_P(page_buffers, records_in_scattered_order_read_as_written) {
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

// The pages are read into the file's own buffers: walking a file many times their size grows the
// process's memory by no more than them, whatever the page size.
TEST_P(page_buffers, memory_stays_within_the_page_buffers) {
  // Memory that earlier tests freed goes back first, or reusing it would hide growth.
  malloc_trim(0);
  const long before = resident_anon_kib();
  if (before < 0) GTEST_SKIP() << "no RssAnon in /proc/self/status";
  const std::size_t buffers = buffer_bytes();
  btrieve::error err;
  auto f = btrieve::file::open(path_, &err);
  ASSERT_TRUE(f) << err.reason;
  long highest = before;
  std::size_t visited = 0;
  ASSERT_EQ(f->for_each_record(
                [&](const std::uint8_t*, std::size_t) {
                  if (++visited % 64 == 0) highest = std::max(highest, resident_anon_kib());
                  return true;
                },
                &err),
            0)
      << err.reason;
  EXPECT_EQ(visited, GetParam().records);
  // Room beside the buffers for the allocator's and the test's own small needs.
  EXPECT_LE(highest - before, static_cast<long>(buffers / 1024) + 512);
}

INSTANTIATE_TEST_SUITE_P(page_sizes, page_buffers,
                         ::testing::Values(buffers_case{"p4096", 4096, 1007, 10000},
                                           buffers_case{"p512", 512, 100, 20000},
                                           buffers_case{"p1536", 1536, 300, 12000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
