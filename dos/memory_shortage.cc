#include "dos/memory_shortage.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

namespace dos {
namespace {

void (*answer)() = nullptr;

// Set on a thread while its new-handler throws std::bad_alloc, and cleared again by the unwinding
// that the throw begins; still set in the terminate handler when the runtime could not make the
// exception and called std::terminate from inside the throw.
thread_local bool throwing_shortage = false;

void throw_shortage() {
  struct mark {
    mark() { throwing_shortage = true; }
    ~mark() { throwing_shortage = false; }
  } marked;
  throw std::bad_alloc();
}

void terminate_on_shortage() {
  if (answer != nullptr && (throwing_shortage || handling_memory_shortage())) answer();
  std::abort();
}

}  // namespace

void answer_memory_shortage(void (*on_shortage)()) {
  answer = on_shortage;
  std::set_new_handler(throw_shortage);
  std::set_terminate(terminate_on_shortage);
}

bool handling_memory_shortage() {
  // A rethrow with nothing being handled would itself end the process.
  if (abi::__cxa_current_exception_type() == nullptr) return false;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error& error) {
    return error.code() == std::errc::not_enough_memory ||
           error.code() == std::errc::resource_unavailable_try_again;
  } catch (...) {
  }
  return false;
}

}  // namespace dos
