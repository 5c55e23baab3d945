// Fuzz target: HTML escaping and the file-entry writer on any record. The input gives the page
// settings (one byte), a visitor key, a library record of 1018 bytes and a file record of 1007
// bytes (missing bytes are zero); the entry is written into a page held in memory, as the walk
// writes it for a record of a shown library.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/records.h"
#include "dos/text_file.h"
#include "pages/escape_html.h"
#include "pages/file_entries.h"
#include "pages/library_pages.h"
#include "pages/text_helpers.h"
#include "run/catalogue_walk.h"
#include "run/configuration.h"
#include "run/run.h"
#include "tests/fuzz/memory_files.h"
#include "tests/support/catalogue.h"

namespace {

constexpr std::size_t key_bytes = 16;

// The escaping warning goes to the run log, which only a run opens: one run over an empty
// catalogue in a folder of its own leaves the log in place (closed, so later lines are dropped)
// and the two record buffers of the walk allocated, as a real run has them.
void open_run_log() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("qx_entry_fuzz_" + std::to_string(getpid()));
  fs::create_directories(folder / "site");
  test_support::write_catalogue(folder.string(), {}, {});
  {
    std::FILE* cfg = std::fopen((folder / "qx_www.cfg").c_str(), "wb");
    if (!cfg) std::abort();
    std::fputs("WEBSUB=site\nLIBLIST=index.htm\n", cfg);
    std::fclose(cfg);
  }
  const fs::path back = fs::current_path();
  fs::current_path(folder);
  if (run_qx_www() != 0) std::abort();
  fs::current_path(back);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  open_run_log();
  return 0;
}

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
  std::uint8_t* library_buffer = catalogue.library_record;
  std::uint8_t* file_buffer = catalogue.file_record;
  take(library_buffer, library_record::size);
  take(file_buffer, file_record::size);

  settings = run_settings{};
  settings.incfiledate = choice & 1;
  settings.incfilesize = (choice >> 1) & 1;
  settings.incfiledlds = (choice >> 2) & 1;
  settings.access_mode = static_cast<access_kind>(((choice >> 3) & 3) % 3);
  settings.master_access = (choice >> 5) & 1;
  if (choice & 0x40) settings.charset = {true, "UTF-8"};
  if (key[0] != '\0') settings.key_list.push_back(key);
  settings.ftpname = {true, "ftp.example"};
  settings.libpfx = {true, "/pub"};

  library_pages = library_pages_state{};
  char name[library_name_size];
  copy_field(library_buffer, library_record::library, name);
  std::memcpy(library_pages.library_link_name, name, library_name_size);
  lower_in_place(library_pages.library_link_name);
  std::memcpy(library_pages.page_library, name, library_name_size);
  auto sink = std::make_unique<fuzz_support::null_sink>();
  library_pages.page = std::make_unique<dos::text_writer>(std::move(sink), dos::line_ends::crlf);

  if (accept_file_record(file_buffer) || (choice & 0x80)) write_file_entry(file_buffer);
  library_pages.page->close();
  library_pages.page.reset();

  // The escaping on its own, over the whole input as one line, both as counted and as NUL-ended
  // text, must stay inside its buffer and entity rules.
  std::string_view line(reinterpret_cast<const char*>(data), size);
  const char* escaped = escape_html(line);
  std::size_t length = std::strlen(escaped);
  if (length > escape_limit * 6) __builtin_trap();
  for (std::size_t i = 0; i < length; ++i) {
    if (escaped[i] == '<' || escaped[i] == '>' || escaped[i] == '"') __builtin_trap();
  }
  std::string text(line.substr(0, std::min<std::size_t>(size, 4096)));
  escape_html(text.c_str());
  return 0;
}
