// Btrieve status numbers the engine returns, and the error value that carries one with a reason.
#pragma once

#include <cstdint>
#include <string>

namespace btrieve {

// Every status the engine, the writer and their callers speak of, named once. The engine returns
// the read statuses; the writer refuses a definition or a record with the others.
enum status : int {
  status_ok = 0,
  status_invalid_operation = 1,
  status_io_error = 2,  // also: the file is damaged
  status_not_open = 3,
  status_key_not_found = 4,
  status_duplicate_key = 5,  // the writer: a value repeated on a key that allows no duplicates
  status_invalid_key_number = 6,
  status_different_key_number = 7,
  status_invalid_positioning = 8,
  status_end_of_file = 9,
  status_invalid_file_name = 11,
  status_file_not_found = 12,
  status_disk_full = 18,  // the writer: the records need more pages than a file may have
  status_key_buffer_too_short = 21,
  status_data_buffer_too_short = 22,
  status_page_size_error = 24,
  status_create_error = 25,  // the writer: the file cannot be created or put in place
  status_invalid_key_count = 26,
  status_invalid_key_position = 27,
  status_invalid_record_length = 28,
  status_invalid_key_length = 29,
  status_not_btrieve = 30,  // also: a variant this engine does not read
  status_not_allowed = 41,
  status_invalid_address = 43,
  status_access_denied = 46,
  status_invalid_acs = 48,
  status_file_exists = 59,  // btrutil: the file to be made is there already
};

// status 0 = no error; otherwise a Btrieve status and a reason a caller can log.
struct error {
  int status = 0;
  std::string reason;
};

// Fills err (when given) and returns the status, so that failure sites read `return fail(...)`.
int fail(error* err, int status, std::string reason);

// A number in hexadecimal (0x1A2B), for reasons that name offsets, addresses and flags.
std::string hex_text(std::uint32_t value);

}  // namespace btrieve
