// Records read alone: once a whole walk has checked every data page of a 6.x file, a record read
// by address (record_at, read_record) reads only the record's slot, unless its page is held or
// the read continues a walk forward. The records must be the walk's, byte for byte, in any order
// of reading; a slot read alone must be one read; reads that fail (a file cut shorter, an address
// that names no record) must say so as a whole-page read would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/btrieve/page_sources.h"
#include "tests/support/scratch_dir.h"

namespace btrieve {
namespace {

constexpr std::uint32_t records = 20000;
constexpr std::uint32_t stride = 7919;  // prime: a reading order far from file order

// The page reads of the files opened through counted_pages, counted while a counted_reads lives.
std::atomic<long> reads{0};
std::atomic<bool> counting{false};
const page_opener counted_pages = testing::counting_opener([](long) {
  if (counting.load()) reads.fetch_add(1);
});

struct counted_reads {
  counted_reads() {
    reads.store(0);
    counting.store(true);
  }
  ~counted_reads() { counting.store(false); }
};

// 4 records of 100 bytes to a 512-byte page (version 5 or 6).
std::string write_file(int version) {
  file_definition d;
  d.version = version;
  d.page_size = 512;
  d.record_length = 100;
  d.keys = {testing::key({testing::segment(1, 4, type_unsigned_binary)})};
  const std::string path = test_support::test_scratch() / "records.dat";
  EXPECT_TRUE(testing::write_generated(path, d, records, [](std::size_t i, std::uint8_t* r) {
    for (std::size_t o = 4; o < 100; ++o) r[o] = static_cast<std::uint8_t>(i * 13 + o);
    put_u32(r, static_cast<std::uint32_t>(i));
  }));
  return path;
}

// Every record by address, as the whole walk gives it.
using record_map = std::map<std::uint32_t, std::vector<std::uint8_t>>;

record_map walked(file& f) {
  record_map out;
  error err;
  const int offset = f.data_offset();
  const std::size_t length = f.definition().record_length;
  EXPECT_EQ(f.for_each_slot(
                [&](std::uint32_t address, const std::uint8_t* slot) {
                  out[address].assign(slot + offset, slot + offset + length);
                  return true;
                },
                &err),
            0)
      << err.reason;
  return out;
}

std::vector<std::uint32_t> scattered(const record_map& all) {
  std::vector<std::uint32_t> addresses;
  for (const auto& [address, bytes] : all) addresses.push_back(address);
  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    order.push_back(addresses[(i * stride) % addresses.size()]);
  }
  return order;
}

// A record a quarter into the file: its page is not among the 256 pages the file's cache holds
// after a walk of the file's 5000 pages (the walk leaves the last ones there).
std::uint32_t early_record(const record_map& all) {
  auto it = all.begin();
  std::advance(it, all.size() / 4);
  return it->first;
}

class record_read : public ::testing::TestWithParam<int> {};

// Read in an order far from the file's, after the walk, each record is the walk's, and (6.x) each
// costs one read of its own; the same record again costs none.
TEST_P(record_read, scattered_records_after_a_walk_are_the_walks) {
  const std::string path = write_file(GetParam());
  error err;
  auto f = file::open(path, &err, page_access::streamed, counted_pages);
  ASSERT_NE(f, nullptr) << err.reason;
  const auto all = walked(*f);
  ASSERT_EQ(all.size(), records);
  const std::vector<std::uint32_t> order = scattered(all);
  counted_reads counter;
  std::vector<std::uint8_t> scratch;
  for (std::uint32_t address : order) {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(f->record_at(address, &scratch, &data, &length, &err), 0) << err.reason;
    ASSERT_EQ(std::vector<std::uint8_t>(data, data + length), all.at(address)) << address;
    const long before = reads.load();
    std::vector<std::uint8_t> copy;
    ASSERT_EQ(f->read_record(address, &copy, &err), 0) << err.reason;
    EXPECT_EQ(copy, all.at(address));
    EXPECT_EQ(reads.load(), before) << "the record just read was read again";
  }
  // A stride of 7919 records never lands on a page near the one before, so no read continues a
  // walk forward; the records of the 256 pages the cache holds from the walk are read from it.
  EXPECT_LE(reads.load(), static_cast<long>(order.size()));
  EXPECT_GE(reads.load(), static_cast<long>(order.size()) - 4 * 256);
}

// Before any walk the record reads read whole pages, and give the same records.
TEST_P(record_read, records_before_a_walk_are_the_same) {
  const std::string path = write_file(GetParam());
  error err;
  auto walker = file::open(path, &err);
  ASSERT_NE(walker, nullptr) << err.reason;
  const auto all = walked(*walker);
  auto f = file::open(path, &err);
  ASSERT_NE(f, nullptr) << err.reason;
  std::vector<std::uint8_t> record;
  for (std::uint32_t address : scattered(all)) {
    ASSERT_EQ(f->read_record(address, &record, &err), 0) << err.reason;
    ASSERT_EQ(record, all.at(address)) << address;
  }
}

// A record read walking forward after the walk (a key path that follows the file) reads runs of
// pages: far fewer reads than records.
TEST_P(record_read, records_in_file_order_are_read_in_runs) {
  const std::string path = write_file(GetParam());
  error err;
  auto f = file::open(path, &err, page_access::streamed, counted_pages);
  ASSERT_NE(f, nullptr) << err.reason;
  const auto all = walked(*f);
  counted_reads counter;
  std::vector<std::uint8_t> record;
  for (const auto& [address, bytes] : all) {
    ASSERT_EQ(f->read_record(address, &record, &err), 0) << err.reason;
    ASSERT_EQ(record, bytes) << address;
  }
  EXPECT_LT(reads.load(), static_cast<long>(records / 4 / 8));
}

// Addresses that name no record are refused as before the walk: an address between slots, one on
// the control record's page, one past the pages, an empty slot.
TEST_P(record_read, addresses_of_no_record_are_43) {
  const std::string path = write_file(GetParam());
  error err;
  auto f = file::open(path, &err, page_access::streamed, counted_pages);
  ASSERT_NE(f, nullptr) << err.reason;
  const auto all = walked(*f);
  const std::uint32_t first = all.begin()->first;
  std::vector<std::uint8_t> record;
  EXPECT_EQ(f->read_record(first + 1, &record, &err), 43);
  EXPECT_EQ(f->read_record(6, &record, &err), 43);  // page 0, the control record
  EXPECT_EQ(f->read_record(f->page_count() * 512 + 6, &record, &err), 43);
  // The last page's slots after the last record are empty.
  const std::uint32_t last = all.rbegin()->first;
  if ((last % 512 - 6) / f->physical_record_length() < 3) {
    EXPECT_EQ(f->read_record(last + f->physical_record_length(), &record, &err), 43);
  }
  // A hint of a record to come, of any address, reads nothing and changes nothing.
  {
    counted_reads counter;
    for (std::uint32_t address : {0u, first + 1, f->page_count() * 512 + 6, 0xFFFFFFFFu}) {
      f->expect_record(address);
    }
    EXPECT_EQ(reads.load(), 0);
  }
  // And the file reads on.
  EXPECT_EQ(f->read_record(first, &record, &err), 0) << err.reason;
  EXPECT_EQ(record, all.begin()->second);
}

// A file cut shorter after the walk: a record on a page that is gone, read alone, comes back
// short and reads as a changed file (status 2), and so does every read after it.
TEST_P(record_read, a_file_cut_shorter_after_the_walk_is_status_2) {
  const auto memory = testing::memory_file::copy_of(write_file(GetParam()));
  error err;
  auto f = file::open("records.dat", &err, page_access::streamed, testing::memory_opener(memory));
  ASSERT_NE(f, nullptr) << err.reason;
  const auto all = walked(*f);
  const std::uint32_t gone = early_record(all);
  memory->truncate(gone / 512 * 512);
  std::vector<std::uint8_t> record;
  EXPECT_EQ(f->read_record(gone, &record, &err), 2);
  EXPECT_NE(err.reason.find("changed"), std::string::npos) << err.reason;
  EXPECT_EQ(f->read_record(all.begin()->first, &record, &err), 2);
}

// A file written anew in place after the walk (emptied, then as long as before, all zeros): a
// record on a page the cache does not hold reads as a changed file, and so does every read after
// it.
TEST_P(record_read, a_file_written_anew_after_the_walk_is_refused_as_changed) {
  const auto memory = testing::memory_file::copy_of(write_file(GetParam()));
  error err;
  auto f = file::open("records.dat", &err, page_access::streamed, testing::memory_opener(memory));
  ASSERT_NE(f, nullptr) << err.reason;
  const auto all = walked(*f);
  memory->truncate(0);
  memory->truncate(std::size_t{f->page_count()} * 512);
  std::vector<std::uint8_t> record;
  EXPECT_EQ(f->read_record(early_record(all), &record, &err), 2);
  EXPECT_NE(err.reason.find("changed"), std::string::npos) << err.reason;
  EXPECT_EQ(f->read_record(all.begin()->first, &record, &err), 2);
}

INSTANTIATE_TEST_SUITE_P(versions, record_read, ::testing::Values(5, 6),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
}  // namespace btrieve
