// The growing block of a key index build: bytes written stay through every growth, a move takes
// them along, and release gives the block back.
#include "btrieve/grown_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

TEST(grown_bytes, keeps_what_was_written_through_growth_and_moves) {
  btrieve::grown_bytes bytes;
  EXPECT_TRUE(bytes.empty());
  // Small steps and large ones, past the size where the C library maps a block of its own.
  for (std::size_t size : {1u, 7u, 300u, 4096u, 200000u, 3000000u}) {
    const std::size_t before = bytes.size();
    bytes.resize(size);
    for (std::size_t i = before; i < size; ++i) bytes.data()[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(bytes.data()[i], static_cast<std::uint8_t>(i * 7)) << size << " at " << i;
    }
  }
  btrieve::grown_bytes moved = std::move(bytes);
  EXPECT_EQ(moved.size(), 3000000u);
  EXPECT_EQ(moved.data()[2999999], static_cast<std::uint8_t>(2999999u * 7));
  EXPECT_TRUE(bytes.empty());
  moved.resize(10);
  EXPECT_EQ(moved.size(), 10u);
  EXPECT_EQ(moved.data()[9], 63);
  moved.release();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.data(), nullptr);
}

}  // namespace
