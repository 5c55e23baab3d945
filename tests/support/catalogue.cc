/*
 * Builds a pair of Btrieve files for tests from plain structs. write_catalogue turns each struct
 * into a zero-filled record of fixed length, then hands the records and the matching file
 * definition to the Btrieve writer. The record layouts and the key definitions state the same
 * field places separately, so a field moved or resized in one must be changed in the other too,
 * and so must a record length.
 */
#include "tests/support/catalogue.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "btrieve/bytes.h"
#include "btrieve/writer.h"

namespace test_support {
namespace {

constexpr std::uint16_t case_blind = btrieve::flag_numbered_acs;  // without an ACS

// The position counts from 1, while put_text counts offsets from 0: the file name has position 10
// in its keys and offset 9 in its record.
btrieve::segment_definition zstring(std::uint16_t position, std::uint16_t length,
                                    std::uint16_t flags, bool blind = true) {
  btrieve::segment_definition s;
  s.position = position;
  s.length = length;
  s.flags = static_cast<std::uint16_t>(flags | btrieve::flag_extended | (blind ? case_blind : 0));
  s.type = btrieve::type_zstring;
  return s;
}

// Bytes past the end of a short text are left as they were, so the record must start out zeroed.
// The caller keeps offset plus width within the record.
void put_text(std::vector<std::uint8_t>& record, std::size_t offset, std::size_t width,
              const std::string& text) {
  std::memcpy(record.data() + offset, text.data(), std::min(width, text.size()));
}

}  // namespace

btrieve::file_definition file_catalogue_definition(const catalogue_options& options) {
  btrieve::file_definition def;
  def.version = options.version;
  def.page_size = 4096;
  def.record_length = 1007;
  btrieve::key_definition name_key;
  name_key.segments.push_back(zstring(10, 13, btrieve::flag_duplicates));
  btrieve::key_definition library_key;
  const bool blind = options.case_blind_walk_key;
  const std::uint16_t duplicates = options.walk_key_duplicates ? btrieve::flag_duplicates : 0;
  // The segmented flag says that another segment of the same key follows, so the last segment goes
  // without it. The duplicates flag has to agree on both.
  library_key.segments.push_back(
      zstring(1, 9, static_cast<std::uint16_t>(duplicates | btrieve::flag_segmented), blind));
  library_key.segments.push_back(zstring(10, 13, duplicates, blind));
  def.keys = {name_key, library_key};
  if (options.collating_sequence) {
    btrieve::acs_table upper;
    upper.name = "UPPER";
    for (int i = 0; i < 256; ++i) {
      // Gives a lower-case letter the weight of its capital, 'a' (97) becoming 65, and leaves
      // other bytes at their own value.
      upper.weights[i] = static_cast<std::uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
    def.acs = {upper};
    for (auto& k : def.keys) {
      for (auto& s : k.segments) {
        // The case-blind bit has that meaning only on a segment without an ACS, so it is cleared
        // as the alternate flag is set. This covers both keys, whatever case_blind_walk_key says.
        s.flags = static_cast<std::uint16_t>((s.flags & ~case_blind) | btrieve::flag_alternate);
        s.acs = 0;
      }
    }
  }
  return def;
}

btrieve::file_definition library_catalogue_definition(int version) {
  btrieve::file_definition def;
  def.version = version;
  def.page_size = 4096;
  def.record_length = 1018;
  btrieve::key_definition library_key;
  library_key.segments.push_back(zstring(1, 9, 0));
  def.keys = {library_key};
  return def;
}

std::vector<std::uint8_t> file_record_bytes(const file_spec& f) {
  std::vector<std::uint8_t> r(1007, 0);
  put_text(r, 0, 9, f.library);
  put_text(r, 9, 13, f.name);
  put_text(r, 22, 8, f.date);
  put_text(r, 30, 16, f.downloads);
  btrieve::put_u32(r.data() + 46, static_cast<std::uint32_t>(f.size));
  put_text(r, 105, 902, f.description);
  return r;
}

std::vector<std::uint8_t> library_record_bytes(const library_spec& l) {
  std::vector<std::uint8_t> r(1018, 0);
  put_text(r, 0, 9, l.library);
  put_text(r, 17, 41, l.title);
  btrieve::put_u16(r.data() + 58, static_cast<std::uint16_t>(l.uncounted_files));
  put_text(r, 60, 48, l.view_key);
  put_text(r, 108, 196, l.download_key);
  btrieve::put_u32(r.data() + 304, static_cast<std::uint32_t>(l.file_total));
  // The last of the five notes starts at 618 + 320 = 938 and ends at 1018, exactly the record's
  // length.
  for (int i = 0; i < 5; ++i) put_text(r, 618 + 80 * i, 80, l.notes[i]);
  return r;
}

void write_catalogue(const std::string& directory, const std::vector<library_spec>& libraries,
                     const std::vector<file_spec>& files, const catalogue_options& options) {
  std::vector<btrieve::record_bytes> file_records, library_records;
  for (const auto& f : files) file_records.push_back(file_record_bytes(f));
  for (const auto& l : libraries) library_records.push_back(library_record_bytes(l));
  btrieve::write_error err;
  // The first failure stops the chain, so err still holds the reason of the write that failed when
  // the exception is built.
  if (!btrieve::write_file(directory + "/galfilf.dat", file_catalogue_definition(options),
                           file_records, &err) ||
      !btrieve::write_file(directory + "/galfill.dat",
                           library_catalogue_definition(options.version), library_records, &err)) {
    throw std::runtime_error("cannot write the catalogue in " + directory + ": " + err.reason);
  }
}

}  // namespace test_support
