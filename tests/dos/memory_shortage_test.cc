// Telling a memory shortage from the other ends through std::terminate: the exceptions that count
// as a shortage, and, in child processes, the answer reached for a shortage nothing caught and for
// one whose exception could not even be made, while every other end still aborts.
#include "dos/memory_shortage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

TEST(memory_shortage, the_exceptions_that_are_a_shortage) {
  const struct {
    const char* name;
    std::function<void()> raise;
    bool shortage;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, true},
      {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, true},
      {"ENOMEM", [] { throw std::system_error(ENOMEM, std::generic_category()); }, true},
      {"EAGAIN (no thread)", [] { throw std::system_error(EAGAIN, std::generic_category()); },
       true},
      {"EACCES", [] { throw std::system_error(EACCES, std::generic_category()); }, false},
      {"runtime_error", [] { throw std::runtime_error("x"); }, false},
      {"an int", [] { throw 7; }, false},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (...) {
      EXPECT_EQ(dos::handling_memory_shortage(), c.shortage) << c.name;
    }
  }
  EXPECT_FALSE(dos::handling_memory_shortage()) << "no exception being handled";
}

constexpr int answered = 42;

// Allocations are kept here, where the compiler must let them be made.
char* volatile sink = nullptr;

[[noreturn]] void answer() { _exit(answered); }

struct ending {
  int exit_code = -1;  // -1: ended by a signal
  int signal = 0;
};

ending run_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    alarm(30);
    dos::answer_memory_shortage(answer);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ending e;
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

void caught_shortage() {
  try {
    std::get_new_handler()();
  } catch (const std::bad_alloc&) {
  }
}

void throw_on_a_thread(std::function<void()> raise) { std::thread(std::move(raise)).join(); }

TEST(memory_shortage, a_shortage_nothing_caught_reaches_the_answer_and_nothing_else_does) {
  const struct {
    const char* name;
    std::function<void()> body;
    ending expected;
  } cases[] = {
      {"bad_alloc on a thread",
       [] { throw_on_a_thread([] { throw std::bad_alloc(); }); },
       {answered, 0}},
      {"a thread that could not be started",
       [] { throw_on_a_thread([] { throw std::system_error(EAGAIN, std::generic_category()); }); },
       {answered, 0}},
      // What operator new does when the heap has nothing left: it calls the new-handler.
      {"an allocation that fails inside a noexcept function",
       [] { []() noexcept { std::get_new_handler()(); }(); },
       {answered, 0}},
      {"runtime_error on a thread",
       [] { throw_on_a_thread([] { throw std::runtime_error("x"); }); },
       {-1, SIGABRT}},
      {"std::terminate with no exception", [] { std::terminate(); }, {-1, SIGABRT}},
      {"a shortage caught", [] { caught_shortage(); }, {0, 0}},
      // The caught shortage left no mark: this end is no shortage.
      {"std::terminate after a shortage caught",
       [] {
         caught_shortage();
         std::terminate();
       },
       {-1, SIGABRT}},
  };
  for (const auto& c : cases) {
    const ending e = run_child(c.body);
    EXPECT_EQ(e.exit_code, c.expected.exit_code) << c.name;
    EXPECT_EQ(e.signal, c.expected.signal) << c.name;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(memory_shortage, a_shortage_whose_exception_cannot_be_made_reaches_the_answer) {
  GTEST_SKIP() << "the sanitizers cannot run under a limit";
}
#else
// The process's whole address space now, from /proc/self/statm (in pages).
rlim_t address_space_in_use() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(97);
  std::fclose(statm);
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

TEST(memory_shortage, a_shortage_whose_exception_cannot_be_made_reaches_the_answer) {
  // The heap is filled under a limit just above what the child holds, and every shortage met is
  // kept alive, so that the runtime's reserve for exceptions fills too: at last a shortage cannot
  // be thrown at all. Without the answer that is an abort.
  const ending e = run_child([] {
    std::vector<std::exception_ptr> kept;
    kept.reserve(1 << 20);
    const rlim_t limit = address_space_in_use() + (rlim_t{1} << 20);
    const rlimit l{limit, limit};
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(96);
    for (long i = 0; i < (1L << 22); ++i) {
      try {
        sink = new char[64];
      } catch (const std::bad_alloc&) {
        if (kept.size() == kept.capacity()) _exit(95);
        kept.push_back(std::current_exception());
      }
    }
    _exit(94);  // memory never ran out
  });
  EXPECT_EQ(e.exit_code, answered) << "signal " << e.signal;
}
#endif

}  // namespace
