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

live_handler* live = nullptr;

// A failure inside the handler itself (it is never entered twice otherwise) ends the run at once.
void guard_entry() {
  static bool entered = false;
  if (entered) std::exit(fatal::exit_code);
  entered = true;
}

void enter() {
  // Console output written so far goes out first, so it stays where it was and comes before the
  // notice.
  dos::console().flush();
  std::fflush(stdout);
  live = new live_handler;
  live->terminal = dos::terminal::open_controlling();
  live->state.device = live->terminal.get();
}

// Without a terminal the window's rows go to standard error, so a scheduled run's output still
// says what happened.
[[noreturn]] void leave() {
  if (live != nullptr && !live->terminal) {
    dos::text_writer& error = dos::error_console();
    for (const std::string& line : fatal::window_lines(live->state.screen)) {
      error.put(line);
      error.put('\n');
    }
  }
  std::exit(fatal::exit_code);
}

}  // namespace

// Whatever fails while the notice is drawn (even the memory the handler needs), the run still
// ends the one way it can, with what was shown so far.
void catastro(const char* format, ...) {
  guard_entry();
  std::va_list arguments;
  va_start(arguments, format);
  try {
    enter();
    fatal::vdraw_catastro(live->state, format, arguments);
  } catch (...) {
  }
  va_end(arguments);
  leave();
}

void memory_notice() {
  guard_entry();
  try {
    enter();
    fatal::draw_memory_notice(live->state);
  } catch (...) {
  }
  leave();
}
