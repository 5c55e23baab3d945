/*
 * Builds the definitions of the two catalogue files from the field layouts in catalog/records.h,
 * so that keys and records cannot drift apart. Both functions make their segments through one
 * helper and place the finished keys by the numbers that catalog/ uses.
 */
#include "tools/catalogue/catalogue_keys.h"

#include "catalog/catalogue_files.h"
#include "catalog/records.h"

namespace catalogue_text {
namespace {

constexpr std::uint16_t page_size = 4096;
// Without the alternate-sequence flag this bit makes a segment case-insensitive.
constexpr std::uint16_t case_insensitive = btrieve::flag_numbered_acs;

// A case-insensitive zstring segment over a record field.
btrieve::segment_definition zstring(record_field field, std::uint16_t flags) {
  // Field offsets count from 0 and key positions from 1, hence the added 1: a field at offset 9
  // has position 10.
  btrieve::segment_definition s;
  s.position = static_cast<std::uint16_t>(field.offset + 1);
  s.length = static_cast<std::uint16_t>(field.width);
  s.flags = static_cast<std::uint16_t>(flags | btrieve::flag_extended | case_insensitive);
  s.type = btrieve::type_zstring;
  return s;
}

}  // namespace

btrieve::file_definition file_catalogue_definition() {
  btrieve::file_definition def;
  def.version = 6;
  def.page_size = page_size;
  def.record_length = file_record::size;
  btrieve::key_definition by_name;
  by_name.segments.push_back(zstring(file_record::name, btrieve::flag_duplicates));
  btrieve::key_definition by_library;
  // The segmented flag says that another segment of the same key follows, so the last segment goes
  // without it.
  by_library.segments.push_back(
      zstring(file_record::library, btrieve::flag_duplicates | btrieve::flag_segmented));
  by_library.segments.push_back(zstring(file_record::name, btrieve::flag_duplicates));
  def.keys.resize(catalogue_files::files_keys);
  def.keys[catalogue_files::files_by_name_key] = by_name;
  def.keys[catalogue_files::files_walk_key] = by_library;
  return def;
}

btrieve::file_definition library_catalogue_definition() {
  btrieve::file_definition def;
  def.version = 6;
  def.page_size = page_size;
  def.record_length = library_record::size;
  btrieve::key_definition by_library;
  // No duplicates flag, so a library name can occur once.
  by_library.segments.push_back(zstring(library_record::library, 0));
  def.keys.resize(catalogue_files::libraries_keys);
  def.keys[catalogue_files::libraries_by_name_key] = by_library;
  return def;
}

}  // namespace catalogue_text
