#include "run/run.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "catalog/btv.h"
#include "dos/case_blind_names.h"
#include "dos/clock.h"
#include "dos/memory_shortage.h"
#include "dos/temporary_file.h"
#include "dos/text_file.h"
#include "fatal/catastro.h"
#include "pages/index_page.h"
#include "pages/library_pages.h"
#include "pages/new_files.h"
#include "pages/page_run.h"
#include "pages/search_index.h"
#include "run/catalogue_walk.h"
#include "run/command_line.h"
#include "run/configuration.h"
#include "run/line_buffer.h"

namespace {

const char log_name[] = "qx_www.log";
const char configuration_name[] = "qx_www.cfg";

// Everything a run keeps from its start to its end, with one owner, the run: the file system it
// was handed, the access layer, the run log, the settings, the line buffer, the catalogue walk's
// handles and buffers, the output service and what the page writers keep. The text helpers' rings
// keep their own.
struct run_state {
  explicit run_state(const run_options& options)
      : files(options.files != nullptr ? *options.files : dos::host_files()),
        layer(files, options.record_manager),
        catalogue(layer),
        libraries(catalogue),
        output(files, dos::console()) {}

  dos::file_system& files;
  btv_state layer;
  std::unique_ptr<dos::text_writer> run_log;
  run_settings settings;
  char line_buffer[line_buffer_size] = {};
  catalogue_state catalogue;
  catalogue_libraries libraries;  // the page writers' library look-up
  page_output output;
  std::optional<page_run> pages;  // from the settings on
};

// The run from the catalogue's opening on: 0, or 1 once a page could not be written.
int write_site(run_state& state, const run_options& options) {
  dos::text_writer& log = *state.run_log;
  // The page writers get the settings, the log, the line buffer, the library look-up, the output
  // service and the zone.
  page_run& pages =
      state.pages.emplace(page_input{&state.settings, &log, &state.libraries, state.line_buffer,
                                     line_buffer_size, &state.output, options.zone});

  // The catalogue is opened before the index page begins, walked while it is open, and closed
  // before it ends; the last library page is finished after the index page is complete.
  // One folder for every temporary file of the run, outside the site.
  walk_options walk = options.walk;
  walk.temporary_folder = dos::temporary_folder(walk.temporary_folder, state.settings.websub.text());

  open_catalogue(state.catalogue, log);
  begin_new_files(pages, dos::local_reading_at(options.clock()));
  search_limits search = options.search;
  if (search.threads == 0) search.threads = search_threads(btv_processors());
  search.temporary_folder = walk.temporary_folder;
  begin_search(pages, search);
  size_master_lists(pages);
  begin_index_page(pages);
  if (walk_catalogue(state.catalogue, pages, walk).pages == page_status::failed) return 1;
  close_catalogue(state.catalogue);
  if (end_index_page(pages) == page_status::failed) return 1;
  if (library_page_open(pages) && finish_library_page(pages) == page_status::failed) return 1;
  pages.input.libraries = nullptr;
  if (new_files_page_wanted(pages) && write_new_files(pages) == page_status::failed) return 1;
  if (search_wanted(pages) && write_search(pages) == page_status::failed) return 1;
  return 0;
}

}  // namespace

walk_options walk_options_from(const char* tmpdir, const char* walk, const char* sort_memory) {
  walk_options options;
  options.temporary_folder = tmpdir != nullptr ? tmpdir : "";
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

int run_qx_www(const run_options& options) {
  run_state state(options);
  // A fatal error's journal goes where the run's files go, dated by the run's clock.
  journal_through(state.files, options.clock);
  dos::text_writer& out = dos::console();
  out.put("Opening QX_WWW.LOG for write access.\n");

  state.run_log = dos::create_text_file(state.files, log_name);
  if (!state.run_log) {
    out.put("\aFatal Error!\n");
    out.put("Could not open QX_WWW.LOG for write.\a\n");
    return 1;
  }

  // Found whatever the case of its name: the board host stores it as QX_WWW.CFG.
  auto configuration =
      dos::open_text_file(state.files, dos::case_blind_path(configuration_name, state.files));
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
  resolve_paths(state.settings, *state.run_log, state.files);

  // After a page that could not be written nothing more is written: what is open (the log, the
  // index page, a library page) keeps what it holds, as the run's objects close it.
  if (write_site(state, options) != 0) return 1;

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
    run_options run = options;
    run.walk = walk_options_from(std::getenv("TMPDIR"), std::getenv("QX_WWW_WALK"),
                                 std::getenv("QX_WWW_SORT_MEMORY"));
    int code = run_qx_www(run);
    dos::console().flush();
    return code;
  } catch (...) {
    if (dos::handling_memory_shortage()) memory_notice();
    throw;
  }
}
