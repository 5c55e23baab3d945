// Test support: a small 5.x file with its own B-tree index pages, as a real engine keeps them, for
// checks of the index walk that need no real sample file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "tests/btrieve/fixture_writer.h"

namespace btrieve::testing {

// A 5.x file with 30 records keyed 0 to 29 (a 2-byte integer, unique) and, after its data pages,
// a B-tree of three pages as a real engine would keep it: a root with one entry (key 15) whose
// left child is a leaf of keys 0 to 14 and whose rightmost child is a leaf of keys 16 to 29.
struct small_tree {
  std::string bytes;
  std::uint32_t root = 0, left = 0, right = 0;
  static constexpr std::size_t page = 512;
  static constexpr std::size_t entry = 2 + 8;

  // scratch: a folder of the test's own the file is made in.
  explicit small_tree(const std::string& scratch) {
    btrieve::testing::fixture fx;
    fx.definition.version = 5;
    fx.definition.page_size = page;
    fx.definition.record_length = 8;
    fx.definition.keys = {
        btrieve::testing::key({btrieve::testing::segment(1, 2, btrieve::type_integer)})};
    // Written out of key order, so that the order is the key's, not the file's.
    for (int i = 0; i < 30; ++i) {
      const int value = (i * 7) % 30;
      fx.records.push_back(
          {{static_cast<std::uint8_t>(value), 0, 1, 2, 3, 4, 5, static_cast<std::uint8_t>(i)},
           false});
    }
    const std::string path = scratch + "/tree.dat";
    EXPECT_TRUE(btrieve::testing::write_fixture(path, fx));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    bytes = read.str();
    std::vector<std::uint32_t> address_of(30);
    btrieve::error err;
    auto f = btrieve::file::open(path, &err);
    EXPECT_TRUE(f != nullptr) << err.reason;
    f->for_each_slot(
        [&](std::uint32_t address, const std::uint8_t* slot) {
          address_of[slot[0]] = address;
          return true;
        },
        &err);
    root = static_cast<std::uint32_t>(bytes.size() / page);
    left = root + 1;
    right = root + 2;
    bytes.resize(bytes.size() + 3 * page, '\0');
    auto fill = [&](std::uint32_t number, int first, int end, std::uint32_t child,
                    std::uint32_t rightmost) {
      std::uint8_t* p = data() + number * page;
      btrieve::put_hl32(p, number);
      btrieve::put_u16(p + 6, static_cast<std::uint16_t>(end - first));
      if (rightmost == UINT32_MAX)
        btrieve::put_none(p + 8);
      else
        btrieve::put_hl32(p + 8, rightmost);
      for (int v = first; v < end; ++v) {
        std::uint8_t* e = p + 12 + static_cast<std::size_t>(v - first) * entry;
        if (child == UINT32_MAX)
          btrieve::put_none(e);
        else
          btrieve::put_hl32(e, child);
        e[4] = static_cast<std::uint8_t>(v);
        e[5] = 0;
        btrieve::put_hl32(e + 6, address_of[v]);
      }
    };
    fill(root, 15, 16, left, right);
    fill(left, 0, 15, UINT32_MAX, UINT32_MAX);
    fill(right, 16, 30, UINT32_MAX, UINT32_MAX);
    btrieve::put_hl32(data() + 0x26, root + 3);  // page count
    btrieve::put_hl32(data() + 0x110, root);     // key 0's root
  }
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(bytes.data()); }
  std::uint8_t* entry_at(std::uint32_t number, std::size_t j) {
    return data() + number * page + 12 + j * entry;
  }
};

}  // namespace btrieve::testing
