#include "fatal/catastro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "dos/clock.h"
#include "dos/exit_stops.h"
#include "dos/memory_shortage.h"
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

// The file system the journal goes through and the clock its date and time are read from, when
// the program has named them. The clock is made when named and never destroyed, so that reading it
// allocates nothing and an exit handler cannot take it from a handler entered meanwhile.
dos::file_system* journal_files = nullptr;
const dos::clock_function* journal_clock = nullptr;

std::uint16_t journal_date() {
  return journal_clock != nullptr ? dos::dos_date_at((*journal_clock)()) : dos::dos_date();
}

std::uint16_t journal_time() {
  return journal_clock != nullptr ? dos::dos_time_at((*journal_clock)()) : dos::dos_time();
}

// Enough for the handler's own state, the terminal, the journal's writer and standard error's.
constexpr std::size_t reserve_size = 512 * 1024;
void* reserve = nullptr;

void give_back_reserve() {
  std::free(reserve);
  reserve = nullptr;
}

// The message being reported, formed at the handler's entry into storage of its own, so that it can
// still be journalled and told when nothing more can be allocated.
char pending[512];

// The journal line written with what the stack holds, when the handler could not write it for
// want of memory: the same line, through the same kind of open (never blocking, a regular file
// or a character device only).
void journal_without_memory() {
  char message[sizeof pending + 64];
  int used = std::snprintf(message, sizeof message, "%s %s %s", dos::date_text(journal_date()),
                           dos::time_text(journal_time()), pending);
  if (used < 0) return;
  char line[sizeof message * 2 + 2];
  std::size_t length = 0;
  for (const char* c = message; *c != '\0'; ++c) {
    if (*c == '\n') line[length++] = '\r';
    line[length++] = *c;
  }
  line[length++] = '\r';
  line[length++] = '\n';
  const int descriptor = ::open(
      fatal::journal_name, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (descriptor < 0) return;
  struct stat info;
  if (::fstat(descriptor, &info) == 0 && (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
    [[maybe_unused]] ssize_t written = ::write(descriptor, line, length);
  }
  ::close(descriptor);
}

bool memory_notice_entered = false;
// Set once the notice has been shown: on the terminal, or its rows on standard error.
bool notice_told = false;

// The notice's rows on standard error, formed without memory, when the handler could not show
// them: the date and time, the message, the memory notice's advice, and the closing line.
void tell_without_memory() {
  const std::string_view parts[] = {
      dos::date_text(journal_date()), " ", dos::time_text(journal_time()), "\n", pending, "\n",
      memory_notice_entered ? fatal::memory_advice : "",
      // The memory notice's advice fills the rows that stay empty under another message.
      std::string_view(fatal::closing_line).substr(memory_notice_entered ? 2 : 0)};
  for (std::string_view part : parts) {
    [[maybe_unused]] ssize_t written = ::write(2, part.data(), part.size());
  }
  notice_told = true;
}

bool journalled() { return live != nullptr && live->state.journalled; }

// The end of a handler that could not finish its notice for want of memory: what it has not done
// yet is done with what the stack holds.
[[noreturn]] void finish_without_memory() {
  if (!journalled()) journal_without_memory();
  if (!notice_told) tell_without_memory();
  std::exit(fatal::exit_code);
}

// The handler runs once. A failure inside the handler itself, which enters it again on the same
// thread (a shortage that ends in std::terminate comes back to memory_notice), finishes the first
// entry's report without memory; another thread that fails meanwhile waits for the first one to
// end the process.
std::atomic<bool> entered{false};
std::atomic<std::thread::id> entered_by{};

void guard_entry() {
  if (entered.exchange(true)) {
    if (entered_by.load() == std::this_thread::get_id()) finish_without_memory();
    for (;;) ::pause();
  }
  entered_by.store(std::this_thread::get_id());
}

void enter() {
  // Console output written so far goes out first, so it stays where it was and comes before the
  // notice.
  dos::console().flush();
  std::fflush(stdout);
  live = new live_handler;
  if (journal_files != nullptr) live->state.files = journal_files;
  live->state.read_date = journal_date;
  live->state.read_time = journal_time;
  live->terminal = dos::terminal::open_controlling();
  live->state.device = live->terminal.get();
}

// Without a terminal the window's rows go to standard error, so a scheduled run's output still
// says what happened.
[[noreturn]] void leave() {
  try {
    if (live != nullptr && live->terminal) {
      notice_told = true;
    } else if (live != nullptr) {
      dos::text_writer& error = dos::error_console();
      for (const std::string& line : fatal::window_lines(live->state.screen)) {
        error.put(line);
        error.put('\n');
      }
      notice_told = true;
    }
  } catch (...) {
  }
  if (!notice_told) tell_without_memory();
  std::exit(fatal::exit_code);
}

}  // namespace

// Whatever fails while the notice is drawn (even the memory the handler needs), the run still
// ends the one way it can, with what was shown so far.
void catastro(const char* format, ...) {
  guard_entry();
  // Threads that write through what the exit handlers flush and destroy end their work first.
  dos::run_exit_stops();
  std::va_list arguments, for_journal;
  va_start(arguments, format);
  va_copy(for_journal, arguments);
  std::vsnprintf(pending, sizeof pending, format, for_journal);
  va_end(for_journal);
  try {
    enter();
    fatal::vdraw_catastro(live->state, format, arguments);
  } catch (...) {
  }
  va_end(arguments);
  if (!journalled()) journal_without_memory();
  leave();
}

void memory_notice() {
  guard_entry();
  dos::run_exit_stops();
  memory_notice_entered = true;
  std::snprintf(pending, sizeof pending, "%s", fatal::memory_message);
  give_back_reserve();
  try {
    enter();
    fatal::draw_memory_notice(live->state);
  } catch (...) {
  }
  if (!journalled()) journal_without_memory();
  leave();
}

void journal_through(dos::file_system& files, const dos::clock_function& clock) {
  journal_files = &files;
  journal_clock = new dos::clock_function(clock);
}

void guard_memory() {
  if (reserve == nullptr) reserve = std::malloc(reserve_size);
  dos::answer_memory_shortage(memory_notice);
}
