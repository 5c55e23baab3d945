/*
 * Fills in a caller's error value and formats numbers for its reason; fail accepts a null err and
 * still returns the status.
 */
#include "btrieve/status.h"

#include <cstdio>
#include <utility>

namespace btrieve {

int fail(error* err, int status, std::string reason) {
  if (err != nullptr) {
    err->status = status;
    err->reason = std::move(reason);
  }
  return status;
}

std::string hex_text(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

}  // namespace btrieve
