/*
 * Chooses between a catalogue's Btrieve file and the SQLite database beside it. The database is
 * looked for first, by its derived name and its first bytes, and the Btrieve file is looked up
 * only when that succeeds; modification times count only when both are there. Each call looks
 * afresh, and nothing stays open after it.
 */
#include "catalog/catalogue_form.h"

#include <cstdint>
#include <memory>

#include "btrieve/record_source.h"
#include "dos/case_blind_names.h"

namespace {

// The name's last part, as the log shows it.
std::string last_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The database's name: the extension of the last part replaced by "db" (added when it has none).
std::string database_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot counts only after the last slash: "data.d/galfilf" has no extension and becomes
  // "data.d/galfilf.db".
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? name.substr(0, dot) : name) + ".db";
}

bool begins_with_sqlite_header(const std::string& path, dos::file_system& files) {
  auto source = files.open_read(path);
  if (!source) return false;
  char head[16];
  std::size_t got = 0;
  // One read may give fewer bytes than asked, so reading goes on until 16 are in or the source
  // ends or fails; got then says how much of head is filled.
  while (got < sizeof head) {
    const long n = source->read(head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return btrieve::has_sqlite_header(reinterpret_cast<const std::uint8_t*>(head), got);
}

}  // namespace

catalogue_form choose_catalogue_form(const std::string& name, dos::file_system& files) {
  const auto database = dos::find_case_blind(database_name(name), files);
  if (!database || !begins_with_sqlite_header(*database, files)) return {name, ""};
  const auto btrieve_file = dos::find_case_blind(name, files);
  if (!btrieve_file) return {*database, ""};
  const auto database_time = files.modification_time(*database);
  const auto file_time = files.modification_time(*btrieve_file);
  if (!database_time || !file_time) return {name, ""};
  if (*database_time >= *file_time) {
    return {*database,
            "Reading " + last_part(*database) + ": not older than " + last_part(*btrieve_file)};
  }
  return {name, "Reading " + last_part(*btrieve_file) + ": newer than " + last_part(*database)};
}
