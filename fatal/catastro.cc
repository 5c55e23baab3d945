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
#include <system_error>
#include <thread>

#include "dos/clock.h"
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

// Enough for the handler's own state, the terminal, the journal's writer and standard error's.
constexpr std::size_t reserve_size = 512 * 1024;
void* reserve = nullptr;

void give_back_reserve() {
  std::free(reserve);
  reserve = nullptr;
}

void terminate_on_shortage() {
  if (memory_shortage(std::current_exception())) memory_notice();
  std::abort();
}

// The journal line written with what the stack holds, when the handler could not write it for
// want of memory: the same line, through the same kind of open (never blocking, a regular file
// or a character device only).
void journal_without_memory(const char* format, std::va_list arguments) {
  char message[512];
  int used = std::snprintf(message, sizeof message, "%s %s ", dos::date_text(dos::dos_date()),
                           dos::time_text(dos::dos_time()));
  if (used < 0) return;
  std::vsnprintf(message + used, sizeof message - static_cast<std::size_t>(used), format,
                 arguments);
  char line[sizeof message * 2 + 2];
  std::size_t length = 0;
  for (const char* c = message; *c != '\0'; ++c) {
    if (*c == '\n') line[length++] = '\r';
    line[length++] = *c;
  }
  line[length++] = '\r';
  line[length++] = '\n';
  const int descriptor = ::open(fatal::journal_name,
                                O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                0666);
  if (descriptor < 0) return;
  struct stat info;
  if (::fstat(descriptor, &info) == 0 && (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
    [[maybe_unused]] ssize_t written = ::write(descriptor, line, length);
  }
  ::close(descriptor);
}

void journal_without_memory(const char* format, ...) __attribute__((format(printf, 1, 2)));
void journal_without_memory(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  journal_without_memory(format, arguments);
  va_end(arguments);
}

bool journalled() { return live != nullptr && live->state.journalled; }

// The handler runs once. A failure inside the handler itself, which enters it again on the same
// thread, ends the run at once; another thread that fails meanwhile waits for the first one to end
// the process.
std::atomic<bool> entered{false};
std::atomic<std::thread::id> entered_by{};

void guard_entry() {
  if (entered.exchange(true)) {
    if (entered_by.load() == std::this_thread::get_id()) std::exit(fatal::exit_code);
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
  live->terminal = dos::terminal::open_controlling();
  live->state.device = live->terminal.get();
}

// Without a terminal the window's rows go to standard error, so a scheduled run's output still
// says what happened.
[[noreturn]] void leave() {
  try {
    if (live != nullptr && !live->terminal) {
      dos::text_writer& error = dos::error_console();
      for (const std::string& line : fatal::window_lines(live->state.screen)) {
        error.put(line);
        error.put('\n');
      }
    }
  } catch (...) {
  }
  std::exit(fatal::exit_code);
}

}  // namespace

// Whatever fails while the notice is drawn (even the memory the handler needs), the run still
// ends the one way it can, with what was shown so far.
void catastro(const char* format, ...) {
  guard_entry();
  std::va_list arguments, for_journal;
  va_start(arguments, format);
  va_copy(for_journal, arguments);
  try {
    enter();
    fatal::vdraw_catastro(live->state, format, arguments);
  } catch (...) {
  }
  if (!journalled()) journal_without_memory(format, for_journal);
  va_end(for_journal);
  va_end(arguments);
  leave();
}

void memory_notice() {
  guard_entry();
  give_back_reserve();
  try {
    enter();
    fatal::draw_memory_notice(live->state);
  } catch (...) {
  }
  if (!journalled()) journal_without_memory("%s", fatal::memory_message);
  leave();
}

void guard_memory() {
  if (reserve == nullptr) reserve = std::malloc(reserve_size);
  std::set_terminate(terminate_on_shortage);
}

bool memory_shortage(const std::exception_ptr& exception) {
  if (!exception) return false;
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error& error) {
    return error.code() == std::errc::not_enough_memory ||
           error.code() == std::errc::resource_unavailable_try_again;
  } catch (...) {
  }
  return false;
}
