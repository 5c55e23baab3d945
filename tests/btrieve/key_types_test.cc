// The lengths of each key type: every type against every segment length from 1 to 9, on the writer
// (what it makes) and on the reader (what it opens, in 5.x and 6.x files). The expected patterns
// are written out here, apart from the engine's table of key types, so that a change of that
// table, or a check of it left out, shows. The reader's file is one the writer makes with a string
// segment, its type byte then set to the type tried.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "btrieve/file.h"
#include "btrieve/layout.h"
#include "btrieve/writer.h"
#include "tests/support/scratch_dir.h"

namespace btrieve {
namespace {

constexpr std::uint16_t longest_tried = 9;

// Per type, for the lengths 1 to 9: 'x' allowed, '.' refused.
struct type_lengths {
  std::uint8_t type;
  const char* written;
  const char* read;
};

// clang-format off
const type_lengths cases[] = {
    //                      123456789    123456789
    {type_string,          "xxxxxxxxx", "xxxxxxxxx"},
    {type_integer,         "xx.x...x.", "xxxxxxxxx"},
    {type_float,           "...x...x.", "...x...x."},
    {type_date,            "...x.....", "...x....."},
    {type_time,            "...x.....", "...x....."},
    {type_decimal,         "xxxxxxxxx", "xxxxxxxxx"},
    {type_money,           "xxxxxxxxx", "xxxxxxxxx"},
    {type_logical,         "xx.......", "xxxxxxxxx"},
    {type_numeric,         "xxxxxxxxx", "xxxxxxxxx"},
    {type_bfloat,          "...x...x.", "...x...x."},
    {type_lstring,         ".xxxxxxxx", ".xxxxxxxx"},
    {type_zstring,         "xxxxxxxxx", "xxxxxxxxx"},
    {12,                   ".........", "........."},
    {type_unsigned13,      "xxxxxxxxx", "xxxxxxxxx"},
    {type_unsigned_binary, "xxxxxxxxx", "xxxxxxxxx"},
    {type_autoincrement,   ".x.x...x.", "xxxxxxxxx"},
    {16,                   ".........", "........."},
    {255,                  ".........", "........."},
};
// clang-format on

file_definition one_key_file(int version, std::uint8_t type, std::uint16_t length) {
  file_definition d;
  d.version = version;
  d.page_size = 512;
  d.record_length = 16;
  segment_definition s;
  s.position = 1;
  s.length = length;
  s.flags = flag_extended;
  s.type = type;
  d.keys.push_back({{s}, 0});
  return d;
}

std::string label(const type_lengths& c, std::uint16_t length) {
  return "type " + std::to_string(c.type) + " length " + std::to_string(length);
}

TEST(key_type_lengths, the_writer_makes_its_lengths_alone) {
  for (const type_lengths& c : cases) {
    for (std::uint16_t length = 1; length <= longest_tried; ++length) {
      const bool allowed = c.written[length - 1] == 'x';
      for (int version : {5, 6}) {
        write_error err;
        EXPECT_EQ(check_definition(one_key_file(version, c.type, length), &err), allowed)
            << label(c, length) << " version " << version << ": " << err.reason;
        if (!allowed) {
          EXPECT_EQ(err.status, status_invalid_key_length) << label(c, length);
          EXPECT_FALSE(err.reason.empty()) << label(c, length);
        }
      }
    }
  }
}

// The file the writer makes with a string segment of the length, its type then changed.
std::string file_of_type(int version, std::uint8_t type, std::uint16_t length) {
  std::vector<record_bytes> records;
  for (std::uint8_t r = 1; r <= 3; ++r) records.push_back(record_bytes(16, r));
  std::vector<std::uint8_t> image;
  write_error err;
  EXPECT_TRUE(build_file(one_key_file(version, type_string, length), records, &image, &err))
      << err.reason;
  image[layout::fcr_specs + layout::spec_type] = type;
  const std::string path = test_support::test_scratch() / "typed.dat";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  return path;
}

TEST(key_type_lengths, the_reader_opens_its_lengths_alone) {
  for (const type_lengths& c : cases) {
    for (std::uint16_t length = 1; length <= longest_tried; ++length) {
      const bool allowed = c.read[length - 1] == 'x';
      for (int version : {5, 6}) {
        error err;
        auto f = file::open(file_of_type(version, c.type, length), &err);
        EXPECT_EQ(f != nullptr, allowed)
            << label(c, length) << " version " << version << ": " << err.reason;
        if (f) {
          EXPECT_EQ(f->definition().keys.at(0).segments.at(0).type, c.type) << label(c, length);
        } else {
          EXPECT_EQ(err.status, status_not_btrieve) << label(c, length) << ": " << err.reason;
          EXPECT_NE(err.reason.find("is not one this engine orders"), std::string::npos)
              << label(c, length) << ": " << err.reason;
        }
      }
    }
  }
}

}  // namespace
}  // namespace btrieve
