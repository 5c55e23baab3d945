#include "btrieve/status.h"

#include <utility>

namespace btrieve {

int fail(error* err, int status, std::string reason) {
  if (err != nullptr) {
    err->status = status;
    err->reason = std::move(reason);
  }
  return status;
}

}  // namespace btrieve
