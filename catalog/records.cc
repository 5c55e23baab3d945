/*
 * Decodes single fields of a raw record buffer, which must reach at least to the end of the field
 * asked for.
 */
#include "catalog/records.h"

#include <cstring>

#include "btrieve/bytes.h"

char* copy_field(const std::uint8_t* record, record_field field, char* out) {
  std::string_view text = field_text(record, field);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

std::int32_t field_i32(const std::uint8_t* record, record_field field) {
  return static_cast<std::int32_t>(btrieve::get_u32(record + field.offset));
}

std::int16_t field_i16(const std::uint8_t* record, record_field field) {
  // The cast restores the sign: bytes FF FF read as 65535 and become -1.
  return static_cast<std::int16_t>(btrieve::get_u16(record + field.offset));
}
