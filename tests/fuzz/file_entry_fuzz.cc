// Fuzz target: HTML escaping and the file-entry writer on any record. The input gives the page
// settings (one byte), a visitor key, a library record of 1018 bytes and a file record of 1007
// bytes (missing bytes are zero); the entry is written into a page held in memory, as the walk
// writes it for a record of a shown library.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/records.h"
#include "dos/text_file.h"
#include "pages/escape_html.h"
#include "pages/file_entries.h"
#include "pages/page_run.h"
#include "pages/page_settings.h"
#include "pages/text_helpers.h"
#include "tests/fuzz/memory_files.h"

namespace {

constexpr std::size_t key_bytes = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto take = [&](std::uint8_t* out, std::size_t n) {
    std::size_t k = at < size ? std::min(n, size - at) : 0;
    std::memcpy(out, data + at, k);
    std::memset(out + k, 0, n - k);
    at += n;
  };
  std::uint8_t choice = 0;
  take(&choice, 1);
  char key[key_bytes + 1] = {};
  take(reinterpret_cast<std::uint8_t*>(key), key_bytes);
  // The two record buffers, of the sizes the walk allocates, so that a read past a field shows.
  auto library_record_buffer = std::make_unique<std::uint8_t[]>(library_record::size);
  auto file_record_buffer = std::make_unique<std::uint8_t[]>(file_record::size);
  std::uint8_t* library_buffer = library_record_buffer.get();
  std::uint8_t* file_buffer = file_record_buffer.get();
  take(library_buffer, library_record::size);
  take(file_buffer, file_record::size);

  page_settings settings;
  settings.incfiledate = choice & 1;
  settings.incfilesize = (choice >> 1) & 1;
  settings.incfiledlds = (choice >> 2) & 1;
  settings.access_mode = static_cast<access_kind>(((choice >> 3) & 3) % 3);
  settings.master_access = (choice >> 5) & 1;
  if (choice & 0x40) settings.charset = {true, "UTF-8"};
  if (key[0] != '\0') settings.key_list.push_back(key);
  settings.ftpname = {true, "ftp.example"};
  settings.libpfx = {true, "/pub"};

  // The escaping warning goes to the run log, here a log held in memory.
  dos::text_writer log(std::make_unique<fuzz_support::null_sink>(), dos::line_ends::crlf);
  page_input input;
  input.settings = &settings;
  input.run_log = &log;
  page_run run(input);
  library_pages_state& library_pages = run.library;
  library_pages.library_record = library_buffer;
  char name[library_name_size];
  copy_field(library_buffer, library_record::library, name);
  std::memcpy(library_pages.library_link_name, name, library_name_size);
  lower_in_place(library_pages.library_link_name);
  std::memcpy(library_pages.page_library, name, library_name_size);
  auto sink = std::make_unique<fuzz_support::null_sink>();
  library_pages.library_page =
      std::make_unique<dos::text_writer>(std::move(sink), dos::line_ends::crlf);

  if (accept_file_record(file_buffer) || (choice & 0x80)) write_file_entry(run, file_buffer);
  library_pages.library_page->close();
  library_pages.library_page.reset();

  // The escaping on its own, over the whole input as one line, both as counted and as NUL-ended
  // text, must stay inside its buffer and entity rules.
  std::string_view line(reinterpret_cast<const char*>(data), size);
  const char* escaped = escape_html(line, log);
  std::size_t length = std::strlen(escaped);
  if (length > escape_limit * 6) __builtin_trap();
  for (std::size_t i = 0; i < length; ++i) {
    if (escaped[i] == '<' || escaped[i] == '>' || escaped[i] == '"') __builtin_trap();
  }
  std::string text(line.substr(0, std::min<std::size_t>(size, 4096)));
  escape_html(text.c_str(), log);
  return 0;
}
