/*
 * Turns raw key values into byte strings that memcmp can order. extract_key yields the raw value
 * of a record, and both is_null_key and make_sortable read that raw value, not the sortable one.
 * make_sortable takes the segments in order; for each, segment_sortable looks up the type's row,
 * writes the bytes its sort form calls for and, last of all, inverts them if the segment is
 * descending. The bytes a sort form writes must match the width in the type's row, because the
 * output position advances by that width.
 */
#include "btrieve/key_order.h"

#include <cstring>

#include "btrieve/key_types.h"

namespace btrieve {

namespace {

// A segment's row of the key types; a type the engine does not order (the reader and the writer
// refuse it) is taken as unsigned binary.
const key_type_info& type_of(const segment_definition& s) {
  // The fallback look-up cannot give nullptr, because key_types has a row for
  // type_unsigned_binary.
  const key_type_info* type = find_key_type(effective_type(s));
  return type != nullptr ? *type : *find_key_type(type_unsigned_binary);
}

// The weight table of a string segment: its ACS, upper-case folding for a case-insensitive
// segment, or none.
const std::uint8_t* weights_of(const segment_definition& s, const std::vector<acs_table>& acs) {
  // Built once, on the first call. Only a to z change, so bytes from 128 up keep their own value.
  static const auto upper = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
      t[i] = static_cast<std::uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    return t;
  }();
  if (!type_of(s).string) return nullptr;
  // flag_alternate takes precedence over case folding: if its ACS number is outside the list, the
  // bytes stay unmapped rather than folded.
  if (s.flags & flag_alternate) {
    if (s.acs >= 0 && static_cast<std::size_t>(s.acs) < acs.size())
      return acs[s.acs].weights.data();
    return nullptr;
  }
  if (s.flags & flag_numbered_acs) return upper.data();  // case-insensitive without an ACS
  return nullptr;
}

void reversed(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
}

// Packed or ASCII digits with a sign: 1 (positive) or 0 (negative), then one byte per digit.
void signed_digits(const std::vector<std::uint8_t>& digits, bool negative, std::uint8_t* out) {
  // The leading byte puts negatives below positives, and 15 - digit makes a larger magnitude sort
  // lower: -12 gives 0, 14, 13 and -13 gives 0, 14, 12.
  out[0] = negative ? 0 : 1;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    out[1 + i] = negative ? static_cast<std::uint8_t>(15 - digits[i]) : digits[i];
  }
}

std::uint8_t ascii_digit(std::uint8_t c) {
  return c >= '0' && c <= '9' ? static_cast<std::uint8_t>(c - '0') : 0;
}

void segment_sortable(const segment_definition& s, const std::vector<acs_table>& acs,
                      const std::uint8_t* in, std::uint8_t* out) {
  const std::size_t n = s.length;
  const std::uint8_t* w = weights_of(s, acs);
  auto map = [w](std::uint8_t c) { return w ? w[c] : c; };
  switch (type_of(s).order) {
    case sort_form::characters:
      for (std::size_t i = 0; i < n; ++i) out[i] = map(in[i]);
      break;
    case sort_form::terminated: {
      std::size_t i = 0;
      // Copying stops at the NUL, so leftover bytes behind it cannot make equal strings differ.
      for (; i < n && in[i] != 0; ++i) out[i] = map(in[i]);
      for (; i < n; ++i) out[i] = 0;
      break;
    }
    case sort_form::counted: {
      // A length byte above n - 1 is cut to n - 1, which keeps the reads within the segment.
      const std::size_t length = in[0] < n - 1 ? in[0] : n - 1;
      std::size_t i = 0;
      for (; i < length; ++i) out[i] = map(in[1 + i]);
      for (; i < n - 1; ++i) out[i] = 0;
      // Separates a short string from one that ends in zero bytes, as their padded characters are
      // the same.
      out[n - 1] = static_cast<std::uint8_t>(length);
      break;
    }
    case sort_form::signed_integer:
      reversed(in, n, out);
      // With 2 bytes, -1 becomes 7F FF and 0 becomes 80 00, so negatives come first.
      out[0] ^= 0x80;
      break;
    case sort_form::ieee_float:
      reversed(in, n, out);
      // Among negatives a larger magnitude has larger bits, so all are inverted: -1.0 becomes 40
      // 7F FF FF and -2.0 becomes 3F FF FF FF, which sorts lower.
      if (out[0] & 0x80) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
      } else {
        out[0] ^= 0x80;
      }
      break;
    case sort_form::date:
      out[0] = in[3];
      out[1] = in[2];
      out[2] = in[1];
      out[3] = in[0];
      break;
    case sort_form::packed_decimal: {
      std::vector<std::uint8_t> digits;
      for (std::size_t i = 0; i < n; ++i) {
        digits.push_back(in[i] >> 4);
        // The last low nibble is the sign, not a digit: bytes 12 3D hold -123 and come out as 0,
        // 14, 13, 12.
        if (i + 1 < n) digits.push_back(in[i] & 0x0F);
      }
      const std::uint8_t sign = in[n - 1] & 0x0F;
      signed_digits(digits, sign == 0x0D || sign == 0x0B, out);  // 1 + (2n - 1) bytes
      break;
    }
    case sort_form::numeric_digits: {
      std::vector<std::uint8_t> digits;
      for (std::size_t i = 0; i + 1 < n; ++i) digits.push_back(ascii_digit(in[i]));
      const std::uint8_t last = in[n - 1];
      bool negative = false;
      std::uint8_t digit = 0;
      // The last byte can carry digit and sign together: "1K" is -12, since K is one past J, which
      // stands for 1. A byte outside the ranges below counts as a positive 0.
      if (last >= '0' && last <= '9')
        digit = static_cast<std::uint8_t>(last - '0');
      else if (last == '{')
        digit = 0;
      else if (last >= 'A' && last <= 'I')
        digit = static_cast<std::uint8_t>(last - 'A' + 1);
      else if (last == '}')
        negative = true;
      else if (last >= 'J' && last <= 'R') {
        negative = true;
        digit = static_cast<std::uint8_t>(last - 'J' + 1);
      } else if (last >= 'p' && last <= 'y') {
        negative = true;
        digit = static_cast<std::uint8_t>(last - 'p');
      }
      digits.push_back(digit);
      signed_digits(digits, negative, out);
      break;
    }
    case sort_form::microsoft_float: {
      // Exponent in the last byte, sign in the top bit of the byte before, mantissa below it.
      const std::uint8_t exponent = in[n - 1];
      const bool negative = (in[n - 2] & 0x80) != 0;
      // Exponent 0 means zero whatever the sign and mantissa hold, so such values share one form.
      if (exponent == 0) {
        out[0] = 1;
        std::memset(out + 1, 0, n);
        break;
      }
      out[0] = negative ? 0 : 2;
      out[1] = exponent;
      out[2] = in[n - 2] & 0x7F;
      for (std::size_t i = 3; i <= n; ++i) out[i] = in[n - i];
      // Starts at 1 because the class byte already orders negatives below the rest.
      if (negative) {
        for (std::size_t i = 1; i <= n; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
      }
      break;
    }
    case sort_form::reversed:
      reversed(in, n, out);
      break;
  }
  // Runs after the form is complete and covers its full width, which can exceed s.length: a 4-byte
  // decimal has 8 bytes to invert.
  if (s.flags & flag_descending) {
    const std::size_t width = sortable_width(s);
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  }
}

}  // namespace

std::size_t sortable_width(const segment_definition& s) {
  return type_of(s).sortable_width(s.length);
}

std::size_t sortable_width(const key_definition& key) {
  std::size_t total = 0;
  for (const auto& s : key.segments) total += sortable_width(s);
  return total;
}

void make_sortable(const key_definition& key, const std::vector<acs_table>& acs,
                   const std::uint8_t* value, std::uint8_t* out) {
  // The two pointers advance by different amounts: a 3-byte decimal uses 3 bytes of value and
  // fills 6 of out.
  for (const auto& s : key.segments) {
    segment_sortable(s, acs, value, out);
    value += s.length;
    out += sortable_width(s);
  }
}

void extract_key(const key_definition& key, const std::uint8_t* record, std::uint8_t* out) {
  for (const auto& s : key.segments) {
    // Positions count from 1, hence the - 1.
    std::memcpy(out, record + s.position - 1, s.length);
    out += s.length;
  }
}

bool is_null_key(const key_definition& key, const std::uint8_t* value) {
  std::uint16_t flags = 0;
  // The null flags of all segments are combined, so a flag on one segment governs the whole key.
  for (const auto& s : key.segments) flags |= s.flags;
  if (!(flags & (flag_null_all | flag_null_any))) return false;
  bool all = true;
  bool any = false;
  for (const auto& s : key.segments) {
    bool null = true;
    for (std::size_t i = 0; i < s.length && null; ++i) null = value[i] == s.null_value;
    all = all && null;
    any = any || null;
    value += s.length;
  }
  // With both flags set, flag_null_any decides.
  return (flags & flag_null_any) ? any : all;
}

}  // namespace btrieve
