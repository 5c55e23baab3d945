// The sorting part of the whole-run benchmark's floor (bench/run): std::sort of as many 22-byte
// keys in memory as the catalogue has files, the least an ordering of key 1 costs.
//
//   bench_sort_keys <keys>
//
// The keys are shaped like the catalogue's key 1: a library name of 3 to 8 characters in a
// 9-byte field, then a file name in 8.3 form in a 13-byte field, both padded with NULs, from 1,000
// libraries; they are drawn from a fixed seed and stand in no order, as in a catalogue in upload
// order. Only the sort is timed; its wall time in seconds goes to standard output. Exit codes: 0
// sorted, 1 the keys did not come out in order, 2 wrong usage.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/random_source.h"

namespace {

constexpr std::size_t library_width = 9;
constexpr std::size_t name_width = 13;
using key = std::array<unsigned char, library_width + name_width>;
constexpr std::uint32_t library_count = 1000;
constexpr long most_keys = 100'000'000;

const char* const topics[] = {"GAMES", "UTIL", "GRAPH", "MUSIC", "COMM", "TEXT", "DEV", "NET",
                              "DOS",   "WIN",  "EDU",   "BIZ",   "ART",  "SCI",  "HAM", "SYSOP"};
const char* const extensions[] = {"ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF"};

std::string base36(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36];
    value /= 36;
  }
  return text;
}

void put_field(key& k, std::size_t offset, std::size_t width, const std::string& text) {
  std::memcpy(k.data() + offset, text.data(), std::min(width - 1, text.size()));
}

// count keys, every one unique (the file name counts the keys in base 36), in shuffled order.
std::vector<key> make_keys(std::uint32_t count) {
  random_source r(19);
  std::vector<std::string> libraries(library_count);
  for (std::uint32_t i = 0; i < library_count; ++i) {
    const std::string topic = topics[r.below(std::size(topics))];
    const std::string number = std::to_string(i);
    libraries[i] = topic.substr(0, 1 + r.below(static_cast<std::uint32_t>(8 - number.size()))) +
                   number;
  }
  std::vector<key> keys(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string topic = topics[r.below(std::size(topics))];
    const std::string name = topic.substr(0, 1 + r.below(3)) + base36(i, 5) + "." +
                             extensions[r.below(std::size(extensions))];
    key& k = keys[i];
    k.fill(0);
    put_field(k, 0, library_width, libraries[r.below(library_count)]);
    put_field(k, library_width, name_width, name);
  }
  for (std::uint32_t i = count - 1; i > 0; --i) std::swap(keys[i], keys[r.below(i + 1)]);
  return keys;
}

bool key_less(const key& a, const key& b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  errno = 0;
  const long wanted = argc == 2 && argv[1][0] >= '0' && argv[1][0] <= '9'
                          ? std::strtol(argv[1], &end, 10)
                          : 0;
  if (wanted < 1 || wanted > most_keys || errno != 0 || *end != '\0') {
    std::fprintf(stderr, "usage: %s <keys>, from 1 to %ld\n", argv[0], most_keys);
    return 2;
  }
  std::vector<key> keys = make_keys(static_cast<std::uint32_t>(wanted));
  const auto start = std::chrono::steady_clock::now();
  std::sort(keys.begin(), keys.end(), key_less);
  const auto stop = std::chrono::steady_clock::now();
  if (!std::is_sorted(keys.begin(), keys.end(), key_less)) {
    std::fprintf(stderr, "%s: the keys did not come out in order\n", argv[0]);
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(stop - start).count());
  return 0;
}
