#include "run/catalogue_walk.h"

#include <algorithm>
#include <cstring>

#include "catalog/catalogue_form.h"
#include "catalog/records.h"
#include "dos/text_file.h"
#include "pages/file_entries.h"
#include "pages/library_pages.h"
#include "pages/new_files.h"
#include "pages/search_index.h"

namespace {

constexpr int walk_key = 1;
constexpr int library_key = 0;
constexpr char progress_marks[] = "\\|/-";

void advance_progress_mark(catalogue_state& catalogue) {
  catalogue.progress_index = (catalogue.progress_index + 1) % 4;
  const char mark[2] = {'\b', progress_marks[catalogue.progress_index]};
  dos::console().put(std::string_view(mark, 2));
}

// Opens one catalogue file in the form the board reads.
btv_file* open_catalogue_file(const char* name, std::uint16_t record_length,
                              dos::text_writer& run_log) {
  const catalogue_form form = choose_catalogue_form(name);
  if (!form.log_line.empty()) run_log.put(form.log_line + "\n");
  return btv_open(form.name.c_str(), record_length);
}

}  // namespace

const std::uint8_t* catalogue_libraries::find_library(const std::uint8_t* file_record) {
  btv_select(catalogue_.libraries);
  // The file record itself is the key: its leading bytes are its library name.
  const bool found =
      btv_obtain(catalogue_.library_record, file_record, library_key, btrieve::op_get_equal);
  btv_restore();
  return found ? catalogue_.library_record : nullptr;
}

void open_catalogue(catalogue_state& catalogue, dos::text_writer& run_log) {
  catalogue.files = open_catalogue_file("galfilf.dat", file_record::size, run_log);
  catalogue.libraries = open_catalogue_file("galfill.dat", library_record::size, run_log);
  // The buffers live until the process ends.
  catalogue.file_record = static_cast<std::uint8_t*>(mem_alloc(file_record::size));
  catalogue.library_record = static_cast<std::uint8_t*>(mem_alloc(library_record::size));
  std::memset(catalogue.library_record, 0, library_record::size);
}

void walk_catalogue(catalogue_state& catalogue, page_run& pages) {
  btv_select(catalogue.files);
  if (!btv_query(nullptr, walk_key, btrieve::op_get_first_key_only)) return;
  do {
    advance_progress_mark(catalogue);
    std::uint32_t position = btv_absolute();
    btv_get_absolute(catalogue.file_record, position, walk_key);
    // The buffer holds the record and zero bytes after it, as if it had been cleared before the
    // read: a record shorter than the buffer leaves nothing of the one before. A record of the
    // buffer's length, the common case, leaves nothing to clear.
    const std::size_t filled = std::min<std::size_t>(btv_returned_length(), file_record::size);
    std::memset(catalogue.file_record + filled, 0, file_record::size - filled);
    if (change_library(pages, catalogue.file_record) && accept_file_record(catalogue.file_record)) {
      write_file_entry(pages, catalogue.file_record);
      if (admit_new_file(pages, catalogue.file_record)) {
        keep_new_file(pages, catalogue.file_record,
                      field_text(pages.library.library_record, library_record::library),
                      current_library_links(pages), position);
      }
      if (search_wanted(pages)) {
        index_search_entry(pages, catalogue.file_record, current_library_links(pages));
      }
    }
  } while (btv_query_np(btrieve::op_get_next_key_only));
}

void close_catalogue(catalogue_state& catalogue) {
  btv_close(catalogue.files);
  btv_close(catalogue.libraries);
}
