/*
 * Decides whether a key segment can be used: first that its bytes lie inside the record, then that
 * its type is known and takes its length. The first test to fail gives the status, so a segment
 * out of range and of unknown type reports 2, not 30.
 */
#include "btrieve/definition.h"

#include "btrieve/key_types.h"

namespace btrieve {

int check_segment(const segment_definition& seg, std::uint32_t offset, std::uint16_t record_length,
                  const std::string& where, error* err) {
  // The end is exclusive: in a 100-byte record offset 96 passes with length 4, not with 5.
  if (seg.length == 0 || offset + seg.length > record_length) {
    return fail(err, status_io_error,
                where + ": offset " + std::to_string(offset) + " length " +
                    std::to_string(seg.length) + " lies outside the " +
                    std::to_string(record_length) + "-byte record");
  }
  const std::uint8_t t = seg.type;
  const key_type_info* type = find_key_type(t);
  if (type == nullptr) {
    return fail(err, status_not_btrieve,
                where + ": data type " + std::to_string(t) + " is not one this engine orders");
  }
  if (!type->read.contains(seg.length)) {
    return fail(err, status_not_btrieve,
                where + ": length " + std::to_string(seg.length) + " for data type " +
                    std::to_string(t) + " is not one this engine orders");
  }
  return status_ok;
}

}  // namespace btrieve
