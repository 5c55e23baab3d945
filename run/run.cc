#include "run/run.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "catalog/btv.h"
#include "dos/case_blind_names.h"
#include "dos/clock.h"
#include "dos/memory_shortage.h"
#include "dos/text_file.h"
#include "fatal/catastro.h"
#include "pages/index_page.h"
#include "pages/library_pages.h"
#include "pages/new_files.h"
#include "pages/page_run.h"
#include "pages/search_index.h"
#include "pages/text_helpers.h"
#include "run/catalogue_walk.h"
#include "run/command_line.h"
#include "run/configuration.h"
#include "run/line_buffer.h"
#include "spill/sorter.h"

namespace {

// Everything a run keeps from its start to its end, with one owner: the run log, the settings, the
// line buffer, the catalogue walk's handles and buffers, and what the page writers keep. The
// access layer (btv_reset) and the text helpers' rings (reset_text_helpers) keep their own.
struct run_state {
  std::unique_ptr<dos::text_writer> run_log;
  run_settings settings;
  char line_buffer[line_buffer_size] = {};
  catalogue_state catalogue;
  walk_options walk;
  page_run pages;
};

run_state state;

const char log_name[] = "qx_www.log";
const char configuration_name[] = "qx_www.cfg";

}  // namespace

void use_walk_options(const walk_options& options) { state.walk = options; }

walk_options walk_options_from(const char* tmpdir, const char* walk, const char* sort_memory) {
  walk_options options;
  options.temporary_folder = spill::temporary_folder(tmpdir, ".");
  const std::string_view kind = walk != nullptr ? walk : "";
  if (kind == "key") options.kind = walk_kind::key_path;
  if (kind == "physical") options.kind = walk_kind::physical;
  if (sort_memory != nullptr && *sort_memory != '\0') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(sort_memory, &end, 10);
    if (errno == 0 && *end == '\0' && std::isdigit(static_cast<unsigned char>(*sort_memory))) {
      options.sort_memory = static_cast<std::size_t>(bytes);
    }
  }
  return options;
}

void reset_run() {
  state = run_state{};
  dos::reset_clock();
  btv_reset();
  reset_text_helpers();
}

int run_qx_www(const run_options& options) {
  dos::text_writer& out = dos::console();
  out.put("Opening QX_WWW.LOG for write access.\n");

  state.run_log = dos::create_text_file(log_name);
  if (!state.run_log) {
    out.put("\aFatal Error!\n");
    out.put("Could not open QX_WWW.LOG for write.\a\n");
    return 1;
  }

  // Found whatever the case of its name: the board host stores it as QX_WWW.CFG.
  auto configuration = dos::open_text_file(dos::case_blind_path(configuration_name));
  if (!configuration) {
    out.put("\aFatal Error!\n");
    out.put("Could not open QX_WWW.CFG for read.\a\n");
    state.run_log->close();
    return 1;
  }
  read_configuration(*configuration, *state.run_log, state.settings, state.line_buffer);
  configuration.reset();

  echo_settings(state.settings, *state.run_log);
  state.run_log->put("\n");
  resolve_paths(state.settings, *state.run_log, dos::files());

  // The page writers get the settings, the log, the line buffer and the library look-up.
  catalogue_libraries libraries(state.catalogue);
  state.pages = page_run(page_input{&state.settings, state.run_log.get(), &libraries,
                                    state.line_buffer, line_buffer_size});

  // The catalogue is opened before the index page begins, walked while it is open, and closed
  // before it ends; the last library page is finished after the index page is complete.
  open_catalogue(state.catalogue, *state.run_log);
  begin_new_files(state.pages, dos::local_now_reading());
  search_limits search = options.search;
  if (search.threads == 0) search.threads = search_threads(btv_processors());
  begin_search(state.pages, search);
  size_master_lists(state.pages);
  begin_index_page(state.pages);
  walk_catalogue(state.catalogue, state.pages, state.walk);
  close_catalogue(state.catalogue);
  end_index_page(state.pages);
  if (library_page_open(state.pages)) finish_library_page(state.pages);
  state.pages.input.libraries = nullptr;
  // Like a library page that cannot be written, a page of new files or its feed ends the run.
  if (new_files_page_wanted(state.pages) && !write_new_files(state.pages)) {
    state.run_log->close();
    return 1;
  }
  if (search_wanted(state.pages)) write_search(state.pages);

  // A log that could not be written in full (a full disk) makes the run a failure: the closing
  // line would send the operator to messages that are not there.
  if (!state.run_log->close()) {
    out.put("ERROR: could not write QX_WWW.LOG\n");
    return 1;
  }
  out.put("Review QX_WWW.LOG for other messages.\n");
  return 0;
}

int qx_www_main(int argc, char** argv, const run_options& options) {
  // Before any file is opened: no file may become standard output, and memory is kept for the
  // notice that a shortage ends the run with.
  dos::guard_standard_descriptors();
  dos::ignore_broken_pipes();
  guard_memory();
  try {
    if (auto code = answer_command_line(argc, argv)) return *code;
    use_walk_options(walk_options_from(std::getenv("TMPDIR"), std::getenv("QX_WWW_WALK"),
                                       std::getenv("QX_WWW_SORT_MEMORY")));
    int code = run_qx_www(options);
    dos::console().flush();
    return code;
  } catch (...) {
    if (dos::handling_memory_shortage()) memory_notice();
    throw;
  }
}
