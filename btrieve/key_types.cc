/*
 * Puts a length_set into words.
 */
#include "btrieve/key_types.h"

namespace btrieve {

std::string length_set::text() const {
  if (only[0] == 0) return "at least " + std::to_string(shortest);
  // The total is needed beforehand, because the last separator is " or " instead of a comma.
  std::size_t count = 0;
  while (count < only.size() && only[count] != 0) ++count;
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += i + 1 == count ? " or " : ", ";
    out += std::to_string(only[i]);
  }
  return out;
}

}  // namespace btrieve
