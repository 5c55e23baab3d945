// Memory shortage as a program meets it, told apart from every other way std::terminate is reached.
//
// An allocation that fails throws std::bad_alloc, which the program catches where it can go on or
// end cleanly. Two shortages never reach such a catch:
//   - one that nothing catches (on a thread, or through a noexcept function): std::terminate is
//     called with the exception current;
//   - one whose exception cannot itself be made, when the heap is exhausted and the runtime's own
//     reserve for exceptions could not be set up at start (a tight address-space limit): the
//     runtime calls std::terminate with no exception at all.
// A new-handler marks the second case while it throws, so that the terminate handler set here can
// send both to the program's own answer instead of aborting. Any other end through std::terminate
// aborts as before. One process, any thread: the mark is per thread.
//
// Nothing here allocates: a shortage is recognised by rethrowing the exception being handled, never
// by copying it into an exception_ptr and throwing that (which needs memory of its own).
#pragma once

namespace dos {

// Sets the new-handler and the terminate handler described above; on_shortage must not return.
// Called first thing in main, once.
void answer_memory_shortage(void (*on_shortage)());

// Inside a handler (catch (...)): whether the exception being handled is a memory shortage,
// std::bad_alloc, or a system error of ENOMEM or EAGAIN (a thread or a resource the system could
// not supply). False when no exception is being handled.
bool handling_memory_shortage();

}  // namespace dos
