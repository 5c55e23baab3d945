// The bounded sort: every record back in key order, ties in the order added, whether it fits the
// buffer, spills a few runs, or spills more runs than one merge takes; the temporary files leave
// no name behind; a space that cannot make or write a file ends the sort with its reason.
#include "spill/sorter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

struct record {
  std::string key;
  std::string bytes;
};

// The names in a folder: a temporary file of the sort has none.
std::size_t entries(const test_support::scratch_dir& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder.path()),
                                                std::filesystem::directory_iterator()));
}

// Records with keys from a small set (so that many are equal) of lengths 0 to 5, some a prefix of
// others, and bytes that tell them apart, from a fixed seed.
std::vector<record> make_records(std::size_t count, std::size_t bytes_length, std::uint32_t seed) {
  std::vector<record> out;
  std::uint32_t x = seed;
  auto step = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  for (std::size_t i = 0; i < count; ++i) {
    std::string key(step() % 6, '\0');
    for (char& c : key) c = static_cast<char>("ab\xff"[step() % 3]);
    std::string bytes = std::to_string(i);
    bytes.resize(std::max(bytes.size(), bytes_length + step() % 16), static_cast<char>(i));
    out.push_back({key, bytes});
  }
  return out;
}

std::vector<record> sorted_back(spill::sorter& s) {
  std::vector<record> out;
  std::string_view key, bytes;
  while (s.next(&key, &bytes)) out.push_back({std::string(key), std::string(bytes)});
  return out;
}

std::vector<record> reference_order(std::vector<record> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const record& a, const record& b) { return a.key < b.key; });
  return records;
}

bool operator==(const record& a, const record& b) { return a.key == b.key && a.bytes == b.bytes; }

TEST(sorter, gives_every_record_back_in_key_order_with_ties_in_the_order_added) {
  struct {
    const char* name;
    std::size_t records;
    std::size_t bytes_length;
    std::size_t memory;
    std::size_t least_runs;  // runs written at least (merged runs included)
    std::size_t most_runs;
  } cases[] = {
      {"nothing", 0, 10, spill::sorter::min_memory, 0, 0},
      {"one record", 1, 10, spill::sorter::min_memory, 0, 0},
      {"all in the buffer", 1000, 20, 1u << 20, 0, 0},
      {"a few runs", 20000, 40, spill::sorter::min_memory, 5, 40},
      {"more runs than one merge takes", 80000, 60, spill::sorter::min_memory,
       spill::sorter::max_fan_in + 2, 400},
      {"records longer than the write buffer", 40, 300000, 4u << 20, 2, 10},
      {"records longer than a read buffer", 400, 100000, 2u << 20, 10, 40},
  };
  for (const auto& c : cases) {
    test_support::scratch_dir folder;
    spill::folder_space space(folder.path());
    const auto records = make_records(c.records, c.bytes_length, 7);
    spill::sorter s(c.memory, space);
    for (const record& r : records) s.add(r.key, r.bytes);
    s.finish();
    EXPECT_EQ(entries(folder), 0u) << c.name << ": a temporary file has a name";
    EXPECT_TRUE(sorted_back(s) == reference_order(records)) << c.name;
    EXPECT_GE(s.runs_written(), c.least_runs) << c.name;
    EXPECT_LE(s.runs_written(), c.most_runs) << c.name;
    EXPECT_EQ(s.runs_written() == 0, s.bytes_spilled() == 0) << c.name;
    std::string_view key, bytes;
    EXPECT_FALSE(s.next(&key, &bytes)) << c.name << ": a record after the end";
  }
}

TEST(sorter, refuses_a_record_larger_than_its_buffer_and_records_after_the_end) {
  test_support::scratch_dir folder;
  spill::folder_space space(folder.path());
  spill::sorter s(spill::sorter::min_memory, space);
  EXPECT_THROW(s.add("k", std::string(spill::sorter::min_memory, 'x')), std::length_error);
  s.add("k", "fits");
  s.finish();
  EXPECT_THROW(s.add("k", "late"), std::logic_error);
}

// A space that fails as told: no file at all, or files on which every write fails for want of room.
class failing_space final : public spill::run_space {
 public:
  explicit failing_space(bool make) : make_(make) {}
  int make_file() override {
    if (!make_) throw spill::failure("could not make a temporary file in nowhere: no such folder");
    const int fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    if (fd < 0) throw spill::failure("no /dev/full");
    return fd;
  }
  const std::string& where() const override { return where_; }

 private:
  bool make_;
  std::string where_ = "the full disk";
};

TEST(sorter, a_space_that_cannot_make_or_write_a_file_ends_the_sort_with_its_reason) {
  struct {
    bool make;
    const char* message;
  } cases[] = {
      {false, "could not make a temporary file in nowhere: no such folder"},
      {true, "could not write a temporary file in the full disk: No space left on device"},
  };
  for (const auto& c : cases) {
    failing_space space(c.make);
    spill::sorter s(spill::sorter::min_memory, space);
    std::string message;
    try {
      for (const record& r : make_records(5000, 40, 3)) s.add(r.key, r.bytes);
      s.finish();
    } catch (const spill::failure& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(sorter, records_fitting_the_buffer_write_no_temporary_file) {
  failing_space space(false);
  spill::sorter s(1u << 20, space);
  const auto records = make_records(3000, 100, 11);
  for (const record& r : records) s.add(r.key, r.bytes);
  EXPECT_TRUE(sorted_back(s) == reference_order(records));
  EXPECT_EQ(s.runs_written(), 0u);
}

TEST(sorter, temporary_files_go_to_tmpdir_when_it_is_set_and_not_empty) {
  EXPECT_EQ(spill::temporary_folder("/var/tmp", "."), "/var/tmp");
  EXPECT_EQ(spill::temporary_folder("", "."), ".");
  EXPECT_EQ(spill::temporary_folder(nullptr, "run"), "run");
}

TEST(folder_space, names_the_folder_it_cannot_make_a_file_in) {
  spill::folder_space space("/nonexistent/folder");
  try {
    ::close(space.make_file());
    ADD_FAILURE() << "a file was made";
  } catch (const spill::failure& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not make a temporary file in /nonexistent/folder: No such file or directory");
  }
}

}  // namespace
