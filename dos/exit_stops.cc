#include "dos/exit_stops.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace dos {
namespace {

// Never destroyed, so that the exit handler can run after static destructors.
std::vector<exit_stop*>& registered_stops() {
  static auto* stops = new std::vector<exit_stop*>;
  return *stops;
}

std::recursive_mutex& stops_lock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

void run_stops_at_exit() { run_exit_stops(); }

}  // namespace

exit_stop::exit_stop(std::function<void()> stop) : stop_(std::move(stop)) {
  // Registered after the text writers' exit handler (the run log is open before any such work
  // begins), so it runs before it.
  static bool at_exit = (std::atexit(run_stops_at_exit), true);
  (void)at_exit;
  std::lock_guard<std::recursive_mutex> lock(stops_lock());
  registered_stops().push_back(this);
}

exit_stop::~exit_stop() {
  std::lock_guard<std::recursive_mutex> lock(stops_lock());
  auto& stops = registered_stops();
  stops.erase(std::remove(stops.begin(), stops.end(), this), stops.end());
}

void run_exit_stops() {
  // Recursive: a stop may end work that removes a stop of its own on this thread.
  // Nothing is allocated: the way out of a memory shortage comes here too.
  std::lock_guard<std::recursive_mutex> lock(stops_lock());
  for (;;) {
    const auto& stops = registered_stops();
    const auto next =
        std::find_if(stops.begin(), stops.end(), [](const exit_stop* s) { return !s->ran_; });
    if (next == stops.end()) return;
    exit_stop* s = *next;
    s->ran_ = true;
    s->stop_();
  }
}

}  // namespace dos
