#include "btrieve/key_order.h"

#include <algorithm>

namespace btrieve {
namespace {

// The type a segment is compared as: the extended type when flagged, otherwise a string or,
// with the binary flag, an unsigned binary value.
std::uint8_t effective_type(const segment_definition& s) {
  if (s.flags & flag_extended) return s.type;
  return (s.flags & flag_binary) ? type_unsigned_binary : type_string;
}

bool string_like(std::uint8_t type) {
  return type == type_string || type == type_lstring || type == type_zstring;
}

// Weight of one character of a string-like segment.
std::uint8_t weight(std::uint8_t b, const segment_definition& s,
                    const std::vector<acs_table>& acs) {
  if (s.flags & flag_alternate) {
    if (s.acs >= 0 && static_cast<std::size_t>(s.acs) < acs.size()) return acs[s.acs].weights[b];
    return b;
  }
  if ((s.flags & flag_numbered_acs) && b >= 'a' && b <= 'z') {
    return static_cast<std::uint8_t>(b - 'a' + 'A');
  }
  return b;
}

void append_reversed(const std::uint8_t* p, std::size_t n, sortable_form* out) {
  for (std::size_t i = n; i-- > 0;) out->push_back(p[i]);
}

// Digits of a packed or ASCII decimal, most significant first, with their sign.
void append_digits(const std::vector<std::uint8_t>& digits, bool negative, sortable_form* out) {
  out->push_back(negative ? 0 : 1);
  for (std::uint8_t d : digits) {
    // Inverting keeps larger magnitudes of negatives first; 15 - d orders like 9 - d.
    out->push_back(negative ? static_cast<std::uint8_t>(15 - d) : d);
  }
}

void append_decimal(const std::uint8_t* p, std::size_t n, sortable_form* out) {
  std::vector<std::uint8_t> digits;
  for (std::size_t i = 0; i < n; ++i) {
    digits.push_back(p[i] >> 4);
    if (i + 1 < n) digits.push_back(p[i] & 0x0F);
  }
  const std::uint8_t sign = p[n - 1] & 0x0F;
  append_digits(digits, sign == 0x0D || sign == 0x0B, out);
}

std::uint8_t ascii_digit(std::uint8_t b) {
  if (b >= '0' && b <= '9') return static_cast<std::uint8_t>(b - '0');
  return 0;  // blanks and anything else count as zero
}

// ASCII digits; the last byte carries the sign in the usual overpunch forms: '{' and 'A'..'I'
// positive 0..9, '}' and 'J'..'R' negative 0..9, 'p'..'y' negative 0..9, a plain digit positive.
void append_numeric(const std::uint8_t* p, std::size_t n, sortable_form* out) {
  std::vector<std::uint8_t> digits;
  for (std::size_t i = 0; i + 1 < n; ++i) digits.push_back(ascii_digit(p[i]));
  const std::uint8_t last = p[n - 1];
  bool negative = false;
  std::uint8_t d = 0;
  if (last >= '0' && last <= '9') {
    d = static_cast<std::uint8_t>(last - '0');
  } else if (last == '{') {
    d = 0;
  } else if (last >= 'A' && last <= 'I') {
    d = static_cast<std::uint8_t>(last - 'A' + 1);
  } else if (last == '}') {
    negative = true;
  } else if (last >= 'J' && last <= 'R') {
    negative = true;
    d = static_cast<std::uint8_t>(last - 'J' + 1);
  } else if (last >= 'p' && last <= 'y') {
    negative = true;
    d = static_cast<std::uint8_t>(last - 'p');
  }
  digits.push_back(d);
  append_digits(digits, negative, out);
}

void append_float(const std::uint8_t* p, std::size_t n, sortable_form* out) {
  const std::size_t start = out->size();
  append_reversed(p, n, out);
  if ((*out)[start] & 0x80) {
    for (std::size_t i = start; i < out->size(); ++i)
      (*out)[i] = static_cast<std::uint8_t>(~(*out)[i]);
  } else {
    (*out)[start] ^= 0x80;
  }
}

// Microsoft binary format: the last byte is the exponent (0 means the value zero), the byte
// before it holds the sign in bit 7 and the top of the mantissa in bits 0 to 6.
void append_bfloat(const std::uint8_t* p, std::size_t n, sortable_form* out) {
  const std::uint8_t exponent = p[n - 1];
  const bool negative = (p[n - 2] & 0x80) != 0;
  if (exponent == 0) {
    out->push_back(1);
    out->insert(out->end(), n, 0);
    return;
  }
  out->push_back(negative ? 0 : 2);
  const std::size_t start = out->size();
  out->push_back(exponent);
  out->push_back(static_cast<std::uint8_t>(p[n - 2] & 0x7F));
  for (std::size_t i = n - 2; i-- > 0;) out->push_back(p[i]);
  if (negative) {
    for (std::size_t i = start; i < out->size(); ++i)
      (*out)[i] = static_cast<std::uint8_t>(~(*out)[i]);
  }
}

}  // namespace

bool segment_type_valid(const segment_definition& s, std::string* reason) {
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (s.length == 0) return fail("segment length 0");
  if (!(s.flags & flag_extended)) return true;
  const std::uint16_t n = s.length;
  switch (s.type) {
    case type_string:
    case type_zstring:
    case type_decimal:
    case type_money:
    case type_numeric:
    case type_unsigned13:
    case type_unsigned_binary:
      return true;
    case type_lstring:
      return n >= 2 ? true : fail("an lstring segment needs at least 2 bytes");
    case type_integer:
      return (n == 1 || n == 2 || n == 4 || n == 8) ? true
                                                    : fail("an integer is 1, 2, 4 or 8 bytes long");
    case type_autoincrement:
      return (n == 2 || n == 4 || n == 8) ? true : fail("an autoincrement is 2, 4 or 8 bytes long");
    case type_float:
      return (n == 4 || n == 8) ? true : fail("a float is 4 or 8 bytes long");
    case type_bfloat:
      return (n == 4 || n == 8) ? true : fail("a bfloat is 4 or 8 bytes long");
    case type_date:
      return n == 4 ? true : fail("a date is 4 bytes long");
    case type_time:
      return n == 4 ? true : fail("a time is 4 bytes long");
    case type_logical:
      return (n == 1 || n == 2) ? true : fail("a logical is 1 or 2 bytes long");
    default:
      return fail("unknown key type");
  }
}

void append_sortable_segment(const std::uint8_t* record, const segment_definition& s,
                             const std::vector<acs_table>& acs, sortable_form* out) {
  const std::uint8_t* p = record + (s.position - 1);
  const std::size_t n = s.length;
  const std::size_t start = out->size();
  switch (effective_type(s)) {
    case type_integer:
    case type_autoincrement:
      append_reversed(p, n, out);
      (*out)[start] ^= 0x80;
      break;
    case type_float:
      append_float(p, n, out);
      break;
    case type_date:
    case type_time:
    case type_logical:
    case type_unsigned13:
    case type_unsigned_binary:
      append_reversed(p, n, out);
      break;
    case type_decimal:
    case type_money:
      append_decimal(p, n, out);
      break;
    case type_numeric:
      append_numeric(p, n, out);
      break;
    case type_bfloat:
      append_bfloat(p, n, out);
      break;
    case type_lstring: {
      const std::size_t length = std::min<std::size_t>(p[0], n - 1);
      for (std::size_t i = 0; i < length; ++i) out->push_back(weight(p[1 + i], s, acs));
      out->insert(out->end(), n - 1 - length, 0);
      out->push_back(static_cast<std::uint8_t>(length));
      break;
    }
    case type_zstring: {
      const std::size_t length = std::find(p, p + n, 0) - p;
      for (std::size_t i = 0; i < length; ++i) out->push_back(weight(p[i], s, acs));
      out->insert(out->end(), n - length, 0);
      break;
    }
    default:  // string, and any type the definition check refuses
      for (std::size_t i = 0; i < n; ++i) {
        out->push_back(string_like(effective_type(s)) ? weight(p[i], s, acs) : p[i]);
      }
      break;
  }
  if (s.flags & flag_descending) {
    for (std::size_t i = start; i < out->size(); ++i)
      (*out)[i] = static_cast<std::uint8_t>(~(*out)[i]);
  }
}

sortable_form sortable_key(const std::uint8_t* record, const key_definition& key,
                           const std::vector<acs_table>& acs) {
  sortable_form out;
  for (const auto& s : key.segments) append_sortable_segment(record, s, acs, &out);
  return out;
}

bool segment_is_null(const std::uint8_t* record, const segment_definition& s) {
  const std::uint8_t* p = record + (s.position - 1);
  return std::all_of(p, p + s.length, [&](std::uint8_t b) { return b == s.null_value; });
}

bool key_indexed(const std::uint8_t* record, const key_definition& key) {
  if (key.segments.empty()) return false;
  const std::uint16_t flags = key.segments.front().flags;
  if (flags & flag_null_any) {
    for (const auto& s : key.segments) {
      if (segment_is_null(record, s)) return false;
    }
  }
  if (flags & flag_null_all) {
    bool all = true;
    for (const auto& s : key.segments) all = all && segment_is_null(record, s);
    if (all) return false;
  }
  return true;
}

}  // namespace btrieve
