#include "btrieve/definition.h"

namespace btrieve {

int check_segment(const segment_definition& seg, std::uint32_t offset, std::uint16_t record_length,
                  const std::string& where, error* err) {
  if (seg.length == 0 || offset + seg.length > record_length) {
    return fail(err, status_io_error,
                where + ": offset " + std::to_string(offset) + " length " +
                    std::to_string(seg.length) + " lies outside the " +
                    std::to_string(record_length) + "-byte record");
  }
  const std::uint8_t t = seg.type;
  if (t > type_autoincrement || t == 12) {
    return fail(err, status_not_btrieve,
                where + ": data type " + std::to_string(t) + " is not one this engine orders");
  }
  const bool length_ok =
      ((t == type_float || t == type_bfloat) ? (seg.length == 4 || seg.length == 8) : true) &&
      ((t == type_date || t == type_time) ? seg.length == 4 : true) &&
      ((t == type_lstring) ? seg.length >= 2 : true);
  if (!length_ok) {
    return fail(err, status_not_btrieve,
                where + ": length " + std::to_string(seg.length) + " for data type " +
                    std::to_string(t) + " is not one this engine orders");
  }
  return status_ok;
}

}  // namespace btrieve
