#include "run/catalogue_walk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "catalog/catalogue_files.h"
#include "catalog/catalogue_form.h"
#include "catalog/records.h"
#include "dos/text_file.h"
#include "pages/file_entries.h"
#include "pages/library_pages.h"
#include "pages/new_files.h"
#include "pages/page_parts.h"
#include "pages/search_index.h"
#include "spill/sorter.h"

namespace {

using catalogue_files::files_walk_key;
constexpr char progress_marks[] = "\\|/-";

void advance_progress_mark(catalogue_state& catalogue, const page_run& pages) {
  catalogue.progress_index = (catalogue.progress_index + 1) % 4;
  const char mark[2] = {'\b', progress_marks[catalogue.progress_index]};
  pages.output().console().put(std::string_view(mark, 2));
}

// Opens one catalogue file in the form the board reads.
btv_file* open_catalogue_file(btv_state& layer, const char* name, std::uint16_t record_length,
                              dos::text_writer& run_log) {
  const catalogue_form form = choose_catalogue_form(name, *layer.files);
  if (!form.log_line.empty()) run_log.put(form.log_line + "\n");
  return btv_open(layer, form.name.c_str(), record_length);
}

}  // namespace

catalogue_state::~catalogue_state() {
  std::free(file_record);
  std::free(library_record);
}

const std::uint8_t* catalogue_libraries::find_library(const std::uint8_t* file_record) {
  btv_state& layer = catalogue_.layer;
  btv_select(layer, catalogue_.libraries);
  // The file record itself is the key: its leading bytes are its library name.
  const bool found = btv_obtain(layer, catalogue_.library_record, file_record,
                                catalogue_files::libraries_by_name_key, btv_get_equal);
  btv_restore(layer);
  return found ? catalogue_.library_record : nullptr;
}

void open_catalogue(catalogue_state& catalogue, dos::text_writer& run_log) {
  catalogue.files =
      open_catalogue_file(catalogue.layer, catalogue_files::files_name, file_record::size, run_log);
  catalogue.libraries = open_catalogue_file(catalogue.layer, catalogue_files::libraries_name,
                                            library_record::size, run_log);
  catalogue.file_record = static_cast<std::uint8_t*>(mem_alloc(file_record::size));
  catalogue.library_record = static_cast<std::uint8_t*>(mem_alloc(library_record::size));
  std::memset(catalogue.library_record, 0, library_record::size);
}

namespace {

// The record in catalogue.file_record, read with the length the record manager returned: the
// bytes after that are cleared, as if the buffer had been cleared before the read. A record of the
// buffer's length, the common case, leaves nothing to clear.
void clear_after_record(catalogue_state& catalogue) {
  const std::size_t filled =
      std::min<std::size_t>(btv_returned_length(catalogue.layer), file_record::size);
  std::memset(catalogue.file_record + filled, 0, file_record::size - filled);
}

// One record of the walk, in catalogue.file_record, for the pages; position is its position in
// galfilf.dat (Get Position).
page_status hand_to_pages(catalogue_state& catalogue, page_run& pages, std::uint32_t position) {
  advance_progress_mark(catalogue, pages);
  const library_change change = change_library(pages, catalogue.file_record);
  if (change == library_change::failed) return page_status::failed;
  if (change == library_change::listed && accept_file_record(catalogue.file_record)) {
    write_file_entry(pages, catalogue.file_record);
    if (admit_new_file(pages, catalogue.file_record)) {
      keep_new_file(pages, catalogue.file_record,
                    field_text(pages.library.library_record, library_record::library),
                    current_library_links(pages), position);
    }
    if (search_wanted(pages)) {
      return index_search_entry(pages, catalogue.file_record, current_library_links(pages));
    }
  }
  return page_status::done;
}

page_status walk_key_path(catalogue_state& catalogue, page_run& pages) {
  btv_state& layer = catalogue.layer;
  btv_select(layer, catalogue.files);
  if (!btv_query(layer, nullptr, files_walk_key, btv_get_first_key_only)) return page_status::done;
  do {
    std::uint32_t position = btv_absolute(layer);
    btv_get_absolute(layer, catalogue.file_record, position, files_walk_key);
    clear_after_record(catalogue);
    if (hand_to_pages(catalogue, pages, position) == page_status::failed) {
      return page_status::failed;
    }
  } while (btv_query_np(layer, btv_get_next_key_only));
  return page_status::done;
}

// A record kept by the physical walk: under its rank on key 1, or its sortable key on key 1 and
// its row, most significant byte first (so that the sort's bytewise order is the path's), what the
// pages read of the record, in as few bytes as give them back exactly, since every kept byte is
// written to the sort's temporary files and read back once the buffer is full:
//   its position in galfilf.dat (4 bytes, in the machine's order);
//   a byte of flags: names_from_key where the library and file name (the head's first
//   names_width bytes) are the key's first bytes (key 1 sorts them as they are but for the letter
//   case: names stored in capitals, as a board stores them, are then not kept twice), and
//   packed_downloads where the downloads are decimal digits only, kept two to a byte;
//   the library and name unless taken from the key; the date; the downloads, packed or as they
//   are; the size; the description up to its first NUL.
constexpr std::size_t rank_bytes = 4;
constexpr std::size_t position_bytes = 4;
constexpr std::size_t names_width = file_record::name.offset + file_record::name.width;
constexpr std::uint8_t names_from_key = 1;
constexpr std::uint8_t packed_downloads = 2;
constexpr std::size_t packed_width = file_record::downloads.width / 2;
static_assert(file_record::library.offset == 0 && file_record::date.offset == names_width &&
                  file_record::downloads.offset ==
                      file_record::date.offset + file_record::date.width &&
                  file_record::size_field.offset ==
                      file_record::downloads.offset + file_record::downloads.width,
              "the kept record follows the head's fields in order");

// A number as 4 bytes, most significant first, so that bytewise order is the numbers' order.
void put_order_bytes(char* out, std::uint32_t n) {
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
}

bool decimal_digits(const std::uint8_t* text, std::size_t size) {
  return std::all_of(text, text + size, [](std::uint8_t c) { return c >= '0' && c <= '9'; });
}

void keep_record(spill::sorter& sorter, std::string_view key, std::uint32_t position,
                 const std::uint8_t* record) {
  char kept[position_bytes + 1 + file_record::head_end + file_record::description.width];
  char* out = kept;
  std::memcpy(out, &position, position_bytes);
  out += position_bytes;
  char& flags = *out++;
  flags = 0;
  if (key.size() >= names_width && std::memcmp(key.data(), record, names_width) == 0) {
    flags |= names_from_key;
  } else {
    out = std::copy_n(record, names_width, out);
  }
  out = std::copy_n(record + file_record::date.offset, file_record::date.width, out);
  const std::uint8_t* downloads = record + file_record::downloads.offset;
  if (decimal_digits(downloads, file_record::downloads.width)) {
    flags |= packed_downloads;
    for (std::size_t i = 0; i < packed_width; ++i) {
      *out++ = static_cast<char>((downloads[2 * i] - '0') << 4 | (downloads[2 * i + 1] - '0'));
    }
  } else {
    out = std::copy_n(downloads, file_record::downloads.width, out);
  }
  out = std::copy_n(record + file_record::size_field.offset, file_record::size_field.width, out);
  const std::string_view description = field_text(record, file_record::description);
  out = std::copy(description.begin(), description.end(), out);
  sorter.add(key, std::string_view(kept, static_cast<std::size_t>(out - kept)));
}

// The record kept, under key, into record; returns its position.
std::uint32_t restore_record(std::string_view key, std::string_view kept, std::uint8_t* record) {
  const char* in = kept.data();
  std::uint32_t position = 0;
  std::memcpy(&position, in, position_bytes);
  in += position_bytes;
  const auto flags = static_cast<std::uint8_t>(*in++);
  std::memset(record, 0, file_record::size);
  if (flags & names_from_key) {
    std::memcpy(record, key.data(), names_width);
  } else {
    std::memcpy(record, in, names_width);
    in += names_width;
  }
  std::memcpy(record + file_record::date.offset, in, file_record::date.width);
  in += file_record::date.width;
  std::uint8_t* downloads = record + file_record::downloads.offset;
  if (flags & packed_downloads) {
    for (std::size_t i = 0; i < packed_width; ++i) {
      const auto pair = static_cast<std::uint8_t>(*in++);
      downloads[2 * i] = static_cast<std::uint8_t>('0' + (pair >> 4));
      downloads[2 * i + 1] = static_cast<std::uint8_t>('0' + (pair & 15));
    }
  } else {
    std::memcpy(downloads, in, file_record::downloads.width);
    in += file_record::downloads.width;
  }
  std::memcpy(record + file_record::size_field.offset, in, file_record::size_field.width);
  in += file_record::size_field.width;
  const auto rest = static_cast<std::size_t>(kept.data() + kept.size() - in);
  std::memcpy(record + file_record::description.offset, in, rest);
  return position;
}

// Reads galfilf.dat once in physical order into the sorter, each record on key 1 under its rank;
// with drop_behind, the pages read are given back to the system as the walk goes on.
void read_physical_order(catalogue_state& catalogue, spill::sorter& sorter, bool drop_behind) {
  btv_state& layer = catalogue.layer;
  btv_select(layer, catalogue.files);
  std::uint32_t rank = 0;
  for (bool first = true;
       btv_step_ranked(layer, catalogue.file_record, files_walk_key, first, &rank, drop_behind);
       first = false) {
    if (rank == btv_no_rank) continue;  // a record whose key 1 is null is not on the path
    clear_after_record(catalogue);
    char key[rank_bytes];
    put_order_bytes(key, rank);
    keep_record(sorter, std::string_view(key, rank_bytes), btv_absolute(layer),
                catalogue.file_record);
  }
}

// Hands the sorted records to the pages, in order.
void hand_sorted(catalogue_state& catalogue, page_run& pages, spill::sorter& sorter,
                 walk_report* report) {
  report->physical = true;
  std::string_view key, kept;
  try {
    while (sorter.next(&key, &kept)) {
      const std::uint32_t position = restore_record(key, kept, catalogue.file_record);
      report->pages = hand_to_pages(catalogue, pages, position);
      if (report->pages == page_status::failed) break;
    }
  } catch (const spill::failure& e) {
    report->pages = page_failure(pages, "ERROR: %s\n", e.what());
  }
  report->runs_written = sorter.runs_written();
  report->bytes_spilled = sorter.bytes_spilled();
}

void log_sort_failure(page_run& pages, const spill::failure& e) {
  pages.run_log().print("Could not sort the catalogue in physical order: %s\n", e.what());
}

// The physical walk; false when a temporary file failed before anything was handed to the pages.
bool walk_physical_order(catalogue_state& catalogue, page_run& pages, const walk_options& options,
                         bool drop_behind, walk_report* report) {
  spill::folder_space space(options.temporary_folder);
  spill::sorter sorter(options.sort_memory, space);
  try {
    read_physical_order(catalogue, sorter, drop_behind);
    sorter.finish();
  } catch (const spill::failure& e) {
    log_sort_failure(pages, e);
    return false;
  }
  hand_sorted(catalogue, pages, sorter, report);
  return true;
}

// What the walk that builds the key index came to.
enum class indexing_walk {
  declined,  // not done: the record manager builds the index in a read of its own
  stopped,   // stopped early (a file near key order) or the order kept is not the path's: the
             // choice is the spread's, as without this walk
  key_path,  // the key-path walk takes over: the walk read to the end and the key path pays,
             // or a temporary file failed (named in the log)
  done,      // read to the end and handed to the pages in order
};

// Reads galfilf.dat once in physical order while the engine builds the index of key 1 from the
// same reads (btv_step_indexing), keeping each record under its sortable key and row (whose order
// is key order), unless the first early_records records on the path show a file near key order:
// the walk then stops there and leaves the choice to the spread of the index built as usual. At
// the end the spread of the whole index chooses, as for every walk: the records kept are then
// handed to the pages, or the key-path walk takes the index.
indexing_walk walk_indexing(catalogue_state& catalogue, page_run& pages,
                            const walk_options& options, walk_report* report) {
  btv_state& layer = catalogue.layer;
  btv_select(layer, catalogue.files);
  std::uint32_t row = 0;
  std::string_view sortable;
  bool chains = false;
  btv_indexing step = btv_step_indexing(layer, catalogue.file_record, files_walk_key, true, &row,
                                        &sortable, &chains);
  if (step == btv_indexing::declined) return indexing_walk::declined;
  spill::folder_space space(options.temporary_folder);
  spill::sorter sorter(options.sort_memory, space);
  std::string key;
  std::string previous;
  std::size_t seen = 0;
  std::size_t descents = 0;
  bool judged = options.kind == walk_kind::physical;
  try {
    for (; step == btv_indexing::record;
         step = btv_step_indexing(layer, catalogue.file_record, files_walk_key, false, &row,
                                  &sortable, &chains)) {
      if (row == btv_no_rank) continue;  // a record whose key 1 is null is not on the path
      if (seen > 0 && sortable < previous) ++descents;
      previous.assign(sortable);
      if (++seen == early_records && !judged) {
        judged = true;
        if (near_key_order(descents, seen)) return indexing_walk::stopped;
      }
      clear_after_record(catalogue);
      key.assign(sortable);
      key.resize(sortable.size() + rank_bytes);
      put_order_bytes(key.data() + sortable.size(), row);
      keep_record(sorter, key, btv_absolute(layer), catalogue.file_record);
    }
    // The index is finished at the spread below: the sort's buffer is given back first.
    sorter.finish_spilled();
  } catch (const spill::failure& e) {
    log_sort_failure(pages, e);
    return indexing_walk::key_path;
  }
  // Far from key order over the whole file, and no duplicate chains that could order equal keys
  // otherwise: the records kept are in the path's order, and the key path would read a page of
  // its own for each far step. The index's spread would only say so again: its sort, the largest
  // piece of memory and of work left, is spared.
  if (!chains && (options.kind == walk_kind::physical || !near_key_order(descents, seen))) {
    hand_sorted(catalogue, pages, sorter, report);
    return indexing_walk::done;
  }
  btv_spread spread;
  // Where duplicate chains reorder equal keys, the order kept is not the path's.
  if (!btv_key_spread(layer, files_walk_key, &spread) || !spread.row_order) {
    return indexing_walk::stopped;
  }
  if (options.kind != walk_kind::physical && !physical_walk_pays(spread)) {
    return indexing_walk::key_path;
  }
  hand_sorted(catalogue, pages, sorter, report);
  return indexing_walk::done;
}

}  // namespace

bool file_in_memory(const btv_spread& spread) {
  return std::uint64_t{spread.pages_in_memory} * 8 >=
         std::uint64_t{btv_spread_samples} * memory_eighths_for_key_path;
}

bool physical_walk_pays(const btv_spread& spread) {
  if (std::uint64_t{spread.far_steps} * physical_walk_share <= spread.records) return false;
  return !(file_in_memory(spread) && spread.ahead_threads > 0);
}

bool near_key_order(std::size_t descents, std::size_t records) {
  return std::uint64_t{descents} * physical_walk_share <= records;
}

walk_report walk_catalogue(catalogue_state& catalogue, page_run& pages,
                           const walk_options& options) {
  walk_report report;
  btv_state& layer = catalogue.layer;
  if (options.kind != walk_kind::key_path) {
    switch (walk_indexing(catalogue, pages, options, &report)) {
      case indexing_walk::done:
        return report;
      case indexing_walk::key_path:
        report.pages = walk_key_path(catalogue, pages);
        return report;
      case indexing_walk::declined:
      case indexing_walk::stopped:
        break;
    }
  }
  btv_select(layer, catalogue.files);
  bool physical = false;
  btv_spread spread;
  if (options.kind != walk_kind::key_path && btv_key_spread(layer, files_walk_key, &spread)) {
    physical = options.kind == walk_kind::physical || physical_walk_pays(spread);
  }
  // A file the system could not keep in memory while the index was built is read once more by
  // the physical walk and then no more: its pages are given back behind the walk, to leave the
  // memory to the sort's temporary files.
  if (!physical ||
      !walk_physical_order(catalogue, pages, options, !file_in_memory(spread), &report)) {
    report.pages = walk_key_path(catalogue, pages);
  }
  return report;
}

void close_catalogue(catalogue_state& catalogue) {
  btv_close(catalogue.layer, catalogue.files);
  btv_close(catalogue.layer, catalogue.libraries);
}
