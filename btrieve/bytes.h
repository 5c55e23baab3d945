// Little-endian integers and the composite page and record pointers of Btrieve files.
//
// Every multi-byte value read from or written to a Btrieve file goes through these helpers,
// byte by byte, so no pointer into a file buffer is ever cast to a wider type.
//
//   u16   two bytes, low byte first
//   u32   four bytes, low byte first
//   hl32  two u16 words, high word first: 01 00 02 00 is 0x00010002 (record counts, page
//         counts, record addresses, duplicate pointers, 5.x page numbers)
//   pref  6.x page reference [hi][type][lo][mid]: page = hi<<16 | mid<<8 | lo; FF FF FF FF none
//   vptr  variable-part pointer [hi][lo][mid][fragment]: page = hi<<16 | mid<<8 | lo; FF.. none
#pragma once

#include <cstdint>

namespace btrieve {

inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint32_t get_hl32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(get_u16(p)) << 16) | get_u16(p + 2);
}

inline bool is_none(const std::uint8_t* p) {
  return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

inline std::uint32_t get_pref_page(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[3]) << 8) | p[2];
}

inline std::uint8_t get_pref_type(const std::uint8_t* p) { return p[1]; }

inline std::uint32_t get_vptr_page(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[2]) << 8) | p[1];
}

inline std::uint8_t get_vptr_fragment(const std::uint8_t* p) { return p[3]; }

inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void put_hl32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, static_cast<std::uint16_t>(v >> 16));
  put_u16(p + 2, static_cast<std::uint16_t>(v));
}

inline void put_none(std::uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0xFF; }

inline void put_pref(std::uint8_t* p, std::uint32_t page, std::uint8_t type) {
  p[0] = static_cast<std::uint8_t>(page >> 16);
  p[1] = type;
  p[2] = static_cast<std::uint8_t>(page);
  p[3] = static_cast<std::uint8_t>(page >> 8);
}

inline void put_vptr(std::uint8_t* p, std::uint32_t page, std::uint8_t fragment) {
  p[0] = static_cast<std::uint8_t>(page >> 16);
  p[1] = static_cast<std::uint8_t>(page);
  p[2] = static_cast<std::uint8_t>(page >> 8);
  p[3] = fragment;
}

}  // namespace btrieve
