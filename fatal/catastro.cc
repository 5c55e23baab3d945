#include "fatal/catastro.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dos/terminal.h"
#include "dos/text_file.h"
#include "fatal/notice.h"

namespace {

// The handler of this run: made on entry and kept until the process ends.
struct live_handler {
  fatal::handler_state state;
  std::unique_ptr<dos::terminal> terminal;
};

live_handler& enter() {
  // A failure inside the handler itself (it is never entered twice otherwise) ends the run at once.
  static bool entered = false;
  if (entered) std::exit(fatal::exit_code);
  entered = true;

  // Console output written so far goes out first, so it stays where it was and comes before the
  // notice.
  dos::console().flush();
  std::fflush(stdout);

  static live_handler* live = new live_handler;
  live->terminal = dos::terminal::open_controlling();
  live->state.device = live->terminal.get();
  return *live;
}

[[noreturn]] void leave(live_handler& live) {
  if (!live.terminal) {
    dos::text_writer& error = dos::error_console();
    for (const std::string& line : fatal::window_lines(live.state.screen)) {
      error.put(line);
      error.put('\n');
    }
  }
  std::exit(fatal::exit_code);
}

}  // namespace

void catastro(const char* format, ...) {
  live_handler& live = enter();
  std::va_list arguments;
  va_start(arguments, format);
  try {
    fatal::vdraw_catastro(live.state, format, arguments);
  } catch (...) {
    // Whatever failed while drawing, the run still ends the one way it can.
  }
  va_end(arguments);
  leave(live);
}

void memory_notice() {
  live_handler& live = enter();
  try {
    fatal::draw_memory_notice(live.state);
  } catch (...) {
  }
  leave(live);
}
