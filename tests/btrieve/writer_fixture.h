// Test definitions and records for the writer and for create/load: each key segment holds a
// value encoded from a small integer "label", so the order a key must give follows from the
// labels alone (ties in load order), without going through the code that orders keys.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "btrieve/definition.h"

namespace writer_fixture {

using btrieve::file_definition;
using btrieve::key_definition;
using btrieve::segment_definition;
using record_bytes = std::vector<std::uint8_t>;

struct segment_plan {
  std::uint8_t type;
  std::uint16_t length;
  std::uint16_t extra_flags = 0;  // descending, alternate, case-insensitive
};

struct key_plan {
  std::vector<segment_plan> segments;
  bool duplicates = false;  // labels repeat (linked duplicates) or are unique
};

struct file_plan {
  const char* name;
  int version;
  std::uint16_t page_size;
  bool variable;
  std::size_t max_variable;  // longest variable part
  std::size_t records;
  std::vector<key_plan> keys;
};

// Names a plan in test output.
inline void PrintTo(const file_plan& p, std::ostream* os) { *os << p.name; }

inline btrieve::acs_table upper_acs() {
  btrieve::acs_table t;
  t.name = "UPCASE";
  for (int i = 0; i < 256; ++i) t.weights[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t.weights[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  return t;
}

constexpr std::size_t record_header = 4;  // a record number, so no record's bytes are all zero
constexpr std::size_t record_trailer = 3;

inline file_definition make_definition(const file_plan& plan) {
  file_definition def;
  def.version = plan.version;
  def.page_size = plan.page_size;
  def.variable = plan.variable;
  std::size_t at = record_header;
  for (const key_plan& kp : plan.keys) {
    key_definition key;
    for (std::size_t s = 0; s < kp.segments.size(); ++s) {
      const segment_plan& sp = kp.segments[s];
      segment_definition seg;
      seg.position = static_cast<std::uint16_t>(at + 1);
      seg.length = sp.length;
      seg.type = sp.type;
      seg.flags = static_cast<std::uint16_t>(btrieve::flag_extended | sp.extra_flags);
      if (s + 1 < kp.segments.size()) seg.flags |= btrieve::flag_segmented;
      if (kp.duplicates) seg.flags |= btrieve::flag_duplicates;
      if (sp.extra_flags & btrieve::flag_alternate) {
        seg.acs = 0;
        if (def.acs.empty()) def.acs.push_back(upper_acs());
      }
      key.segments.push_back(seg);
      at += sp.length;
    }
    def.keys.push_back(key);
  }
  def.record_length = static_cast<std::uint16_t>(at + record_trailer);
  return def;
}

// Label of segment s of key k in record r of n.
inline long label(const key_plan& kp, std::size_t k, std::size_t s, std::size_t r, std::size_t n) {
  // Further segments vary independently of the first, so they decide among its ties.
  if (s > 0) return static_cast<long>((r / 5 + k + s) % 3) - 1;
  if (kp.duplicates) return static_cast<long>((r * 7 + k) % 5) - 2;
  return static_cast<long>((r * 7919) % n) - static_cast<long>(n / 2);
}

// Encodes a label so that larger labels give larger values of the type. `variant` changes bytes
// that must not change the value (case under an ACS, bytes after a NUL or a string's length).
inline void encode(const segment_plan& sp, long v, unsigned variant, std::uint8_t* p) {
  const std::size_t n = sp.length;
  std::memset(p, 0, n);
  auto little = [&](unsigned long long x) {
    for (std::size_t i = 0; i < n && i < 8; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * i));
  };
  const bool fold = (sp.extra_flags & (btrieve::flag_alternate | btrieve::flag_numbered_acs)) != 0;
  auto digits = [&](std::size_t width) {
    // Offset by half the range, so negative labels keep their order in plain digits.
    long base = 5;
    for (std::size_t i = 1; i < width; ++i) base *= 10;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", static_cast<int>(width), v + base);
    return std::string(buf);
  };
  auto text = [&](std::size_t width) {
    // A letter whose case may vary under an ACS or case folding, then digits.
    std::string t = (fold && (variant & 1)) ? "k" : "K";
    if (width > 1) t += digits(width - 1);
    return t.substr(0, width);
  };
  switch (sp.type) {
    case btrieve::type_integer:
    case btrieve::type_autoincrement:
      little(static_cast<unsigned long long>(static_cast<long long>(v)));
      if (n > 8) std::memset(p + 8, v < 0 ? 0xFF : 0, n - 8);
      break;
    case btrieve::type_unsigned_binary:
    case btrieve::type_unsigned13:
    case btrieve::type_logical:
      little(static_cast<unsigned long long>(v + 100));
      break;
    case btrieve::type_float:
      if (n == 4) {
        const float f = static_cast<float>(v) * 0.25f;
        std::memcpy(p, &f, 4);
      } else {
        const double d = static_cast<double>(v) * 0.25;
        std::memcpy(p, &d, 8);
      }
      break;
    case btrieve::type_bfloat: {
      const double d = static_cast<double>(v) * 0.5;
      if (d == 0) break;
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      const bool neg = bits >> 63;
      const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023 + 129;
      const std::uint64_t m = (bits & ((1ull << 52) - 1)) << 3;  // 55 bits
      p[n - 1] = static_cast<std::uint8_t>(e);
      const std::size_t bits_in = n == 4 ? 23 : 55;
      const std::uint64_t mm = m >> (55 - bits_in);
      for (std::size_t i = 0; i + 1 < n; ++i) p[i] = static_cast<std::uint8_t>(mm >> (8 * i));
      p[n - 2] = static_cast<std::uint8_t>((p[n - 2] & 0x7F) | (neg ? 0x80 : 0));
      break;
    }
    case btrieve::type_date: {
      const long d = v + 100000;
      const long year = d / 372, month = d / 31 % 12 + 1, day = d % 31 + 1;
      p[0] = static_cast<std::uint8_t>(day);
      p[1] = static_cast<std::uint8_t>(month);
      p[2] = static_cast<std::uint8_t>(year);
      p[3] = static_cast<std::uint8_t>(year >> 8);
      break;
    }
    case btrieve::type_time: {
      const long t = v + 100000;
      p[0] = static_cast<std::uint8_t>(t % 100);
      p[1] = static_cast<std::uint8_t>(t / 100 % 60);
      p[2] = static_cast<std::uint8_t>(t / 6000 % 60);
      p[3] = static_cast<std::uint8_t>(t / 360000);
      break;
    }
    case btrieve::type_decimal:
    case btrieve::type_money: {
      // 2n - 1 digits and the sign nibble.
      const unsigned long a = static_cast<unsigned long>(v < 0 ? -v : v);
      std::vector<int> nib(2 * n, 0);
      unsigned long x = a;
      for (std::size_t i = 2 * n - 1; i-- > 0;) {
        nib[i] = static_cast<int>(x % 10);
        x /= 10;
      }
      nib[2 * n - 1] = v < 0 ? 0xD : ((variant & 1) ? 0xF : 0xC);
      for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(nib[2 * i] << 4 | nib[2 * i + 1]);
      break;
    }
    case btrieve::type_numeric: {
      const unsigned long a = static_cast<unsigned long>(v < 0 ? -v : v);
      unsigned long x = a;
      for (std::size_t i = n; i-- > 0;) {
        p[i] = static_cast<std::uint8_t>('0' + x % 10);
        x /= 10;
      }
      const int last = p[n - 1] - '0';
      if (v < 0) {
        p[n - 1] = static_cast<std::uint8_t>(last == 0 ? '}' : 'J' + last - 1);
      } else if (variant & 1) {
        p[n - 1] = static_cast<std::uint8_t>(last == 0 ? '{' : 'A' + last - 1);
      }
      break;
    }
    case btrieve::type_zstring: {
      const std::string t = text(n - 2);
      std::memcpy(p, t.data(), t.size());
      p[n - 1] = static_cast<std::uint8_t>(variant & 0x7F);  // after the NUL: not part of the value
      break;
    }
    case btrieve::type_lstring: {
      const std::string t = text(n - 2);
      p[0] = static_cast<std::uint8_t>(t.size());
      std::memcpy(p + 1, t.data(), t.size());
      p[n - 1] = static_cast<std::uint8_t>(variant & 0x7F);  // past the length: not counted
      break;
    }
    default: {  // string
      const std::string t = text(n);
      std::memcpy(p, t.data(), t.size());
      break;
    }
  }
}

inline record_bytes make_record(const file_plan& plan, const file_definition& def, std::size_t r) {
  std::size_t extra = 0;
  if (plan.variable && plan.max_variable > 0) extra = (r * 977 + r / 3) % (plan.max_variable + 1);
  record_bytes rec(def.record_length + extra);
  rec[0] = static_cast<std::uint8_t>('R');
  rec[1] = static_cast<std::uint8_t>(r);
  rec[2] = static_cast<std::uint8_t>(r >> 8);
  rec[3] = static_cast<std::uint8_t>(r >> 16);
  for (std::size_t k = 0; k < plan.keys.size(); ++k) {
    for (std::size_t s = 0; s < plan.keys[k].segments.size(); ++s) {
      const segment_definition& seg = def.keys[k].segments[s];
      encode(plan.keys[k].segments[s], label(plan.keys[k], k, s, r, plan.records),
             static_cast<unsigned>(r * 13 + s), rec.data() + seg.position - 1);
    }
  }
  for (std::size_t i = 0; i < record_trailer; ++i)
    rec[def.record_length - record_trailer + i] = 0xA5;
  for (std::size_t i = 0; i < extra; ++i) {
    rec[def.record_length + i] = static_cast<std::uint8_t>((r + i * 7) % 251);
  }
  return rec;
}

inline std::vector<record_bytes> make_records(const file_plan& plan, const file_definition& def,
                                              std::size_t from, std::size_t count) {
  std::vector<record_bytes> out;
  for (std::size_t r = from; r < from + count; ++r) out.push_back(make_record(plan, def, r));
  return out;
}

// The labels of key k in record r, signs turned for descending segments: the key's order is
// the order of these tuples, ties in load order.
inline std::vector<long> order_labels(const file_plan& plan, std::size_t k, std::size_t r) {
  std::vector<long> out;
  const key_plan& kp = plan.keys[k];
  for (std::size_t s = 0; s < kp.segments.size(); ++s) {
    const long v = label(kp, k, s, r, plan.records);
    out.push_back((kp.segments[s].extra_flags & btrieve::flag_descending) ? -v : v);
  }
  return out;
}

inline std::vector<std::size_t> expected_order(const file_plan& plan, std::size_t k) {
  std::vector<std::size_t> order(plan.records);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return order_labels(plan, k, a) < order_labels(plan, k, b);
  });
  return order;
}

// A table of files: both versions, several page sizes, fixed and variable records (variable parts
// longer than a page), segmented keys, duplicates, every key type, ACS, descending and
// case-insensitive segments.
inline const std::vector<file_plan>& standard_plans() {
  using namespace btrieve;
  constexpr std::uint16_t desc = flag_descending;
  constexpr std::uint16_t alt = flag_alternate;
  constexpr std::uint16_t nocase = flag_numbered_acs;
  static const std::vector<file_plan> plans = {
      {"v6_fixed_4096",
       6,
       4096,
       false,
       0,
       50,
       {{{{type_integer, 4}}, false}, {{{type_zstring, 8}}, true}}},
      {"v5_fixed_512_several_types",
       5,
       512,
       false,
       0,
       40,
       {{{{type_integer, 2}}, false},
        {{{type_unsigned_binary, 3}}, true},
        {{{type_float, 4}}, true},
        {{{type_date, 4}}, true}}},
      {"v6_variable_512_parts_longer_than_a_page",
       6,
       512,
       true,
       1500,
       30,
       {{{{type_autoincrement, 4}}, false}, {{{type_string, 6}, {type_integer, 2}}, true}}},
      {"v5_variable_1024",
       5,
       1024,
       true,
       2500,
       25,
       {{{{type_time, 4}}, false}, {{{type_decimal, 3}}, true}}},
      {"v6_acs_descending_case_insensitive",
       6,
       1536,
       false,
       0,
       60,
       {{{{type_zstring, 8, alt}}, false},
        {{{type_integer, 2, desc}}, true},
        {{{type_lstring, 8, nocase}}, true}}},
      {"v5_acs_numeric_money",
       5,
       2048,
       false,
       0,
       45,
       {{{{type_string, 6, alt}}, true},
        {{{type_numeric, 4}}, false},
        {{{type_money, 3}, {type_integer, 8, desc}}, true}}},
      {"v6_bfloat_logical_float",
       6,
       3072,
       true,
       100,
       35,
       {{{{type_bfloat, 8}}, false},
        {{{type_logical, 2}}, true},
        {{{type_float, 8, desc}}, true},
        {{{type_bfloat, 4}}, true}}},
      {"v6_512_several_pat_pages", 6, 512, true, 600, 400, {{{{type_integer, 4}}, false}}},
      {"v5_4096_no_keys", 5, 4096, false, 0, 10, {}},
      {"v6_empty", 6, 2560, true, 0, 0, {{{{type_integer, 2}}, true}}},
      {"v5_empty", 5, 512, false, 0, 0, {{{{type_integer, 2}}, false}}},
      {"v5_type_13",
       5,
       1024,
       false,
       0,
       30,
       {{{{type_unsigned13, 2}}, true}, {{{type_unsigned_binary, 4}}, false}}},
  };
  return plans;
}

}  // namespace writer_fixture
