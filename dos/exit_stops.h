// Work on threads of its own that must end before the process's exit handlers run.
//
// The exit handlers flush the open text writers and destroy the programs' statics; threads that
// write through them (the search index's) must have stopped by then, whatever ends the process: a
// fatal error (exit 90), a memory shortage. While such threads run, their owner keeps an exit_stop
// registered, whose stop ends their work and waits for them; the program's ways out (the fatal
// handler, the memory notice) call run_exit_stops() before anything else, and an exit handler of
// this module calls it for any other std::exit. A page that cannot be written is no way out: the
// run returns, and the threads' owner ends them as it goes. Each stop runs once, on the
// thread that leaves; a stop must not wait for that thread itself.
//
// Threads: stops are registered, removed and run under one lock; a stop removed while another
// thread runs the stops waits until they have run.
#pragma once

#include <functional>

namespace dos {

class exit_stop {
 public:
  explicit exit_stop(std::function<void()> stop);
  ~exit_stop();
  exit_stop(const exit_stop&) = delete;
  exit_stop& operator=(const exit_stop&) = delete;

 private:
  friend void run_exit_stops();
  std::function<void()> stop_;
  bool ran_ = false;
};

// Runs every stop registered that has not run yet, on the calling thread.
void run_exit_stops();

}  // namespace dos
