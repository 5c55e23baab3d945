#include "run/run.h"

#include <memory>

#include "catalog/btv.h"
#include "dos/case_blind_names.h"
#include "pages/index_page.h"
#include "pages/library_pages.h"
#include "pages/text_helpers.h"
#include "run/catalogue_walk.h"
#include "run/configuration.h"
#include "run/line_buffer.h"

char line_buffer[line_buffer_size];

namespace {

struct run_state {
  std::unique_ptr<dos::text_writer> log;
};

run_state state;

const char log_name[] = "qx_www.log";
const char configuration_name[] = "qx_www.cfg";

}  // namespace

dos::text_writer& run_log() { return *state.log; }

void reset_run() {
  state = run_state{};
  settings = run_settings{};
  index_state = index_page_state{};
  library_pages = library_pages_state{};
  catalogue = catalogue_state{};
  btv_reset();
  reset_text_helpers();
}

int run_qx_www() {
  dos::text_writer& out = dos::console();
  out.put("Opening QX_WWW.LOG for write access.\n");

  state.log = dos::create_text_file(log_name);
  if (!state.log) {
    out.put("\aFatal Error!\n");
    out.put("Could not open QX_WWW.LOG for write.\a\n");
    return 1;
  }

  // Found whatever the case of its name: the board host stores it as QX_WWW.CFG.
  auto configuration = dos::open_text_file(dos::case_blind_path(configuration_name));
  if (!configuration) {
    out.put("\aFatal Error!\n");
    out.put("Could not open QX_WWW.CFG for read.\a\n");
    state.log->close();
    return 1;
  }
  read_configuration(*configuration, *state.log);
  configuration.reset();

  echo_settings(*state.log);
  state.log->put("\n");

  // The catalogue is opened before the index page begins, walked while it is open, and closed
  // before it ends; the last library page is finished after the index page is complete.
  open_catalogue();
  size_master_lists();
  begin_index_page();
  walk_catalogue();
  close_catalogue();
  end_index_page();
  if (library_page_open()) finish_library_page();

  // A log that could not be written in full (a full disk) makes the run a failure: the closing
  // line would send the operator to messages that are not there.
  if (!state.log->close()) {
    out.put("ERROR: could not write QX_WWW.LOG\n");
    return 1;
  }
  out.put("Review QX_WWW.LOG for other messages.\n");
  return 0;
}
