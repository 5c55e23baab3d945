// A small, fixed generator (xorshift64*) so that every machine makes the same benchmark data.
#pragma once

#include <cstdint>

struct random_source {
  std::uint64_t state;
  explicit random_source(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};
