// Steps through the file in physical order, record by record (file_layout.h): the one walk behind
// First, Last, Next and Previous by record address.
#include <algorithm>
#include <string>
#include <vector>

#include "btrieve/file_layout.h"

namespace btrieve {

int file_layout::next_data_page(page_cache& pages, std::uint32_t from, direction way,
                                std::uint32_t* page, error* err) const {
  // Pages 1 to page_count - 1 can hold records; the step stops at either end.
  for (std::uint32_t p = from; way == direction::forward ? ++p < page_count : p-- > 1;) {
    bool data = false;
    if (int s = check_data_page(pages, p, &data, err)) return s;
    if (data) {
      *page = p;
      return status_ok;
    }
  }
  return status_end_of_file;
}

int file_layout::step(page_cache& pages, bool from_end, std::uint32_t from, direction way,
                      std::uint32_t* to, error* err) const {
  const bool forward = way == direction::forward;
  // From an end of the file: the page before the first (0) or after the last.
  std::uint32_t page = forward ? 0 : page_count;
  std::vector<int> slots;
  if (!from_end) {
    int slot = 0;
    auto no_record = [&] {
      return fail(err, status_invalid_address, hex_text(from) + " names no record");
    };
    if (page_of_address(from, &page, &slot) != status_ok) return no_record();
    if (int s = record_slots(pages, page, &slots, err)) return s;
    const auto it = std::lower_bound(slots.begin(), slots.end(), slot);
    if (it == slots.end() || *it != slot) return no_record();
    // The record beside it on its page, if any.
    if (forward && it + 1 != slots.end()) {
      *to = slot_address(page, *(it + 1));
      return status_ok;
    }
    if (!forward && it != slots.begin()) {
      *to = slot_address(page, *(it - 1));
      return status_ok;
    }
  }
  for (;;) {
    if (int s = next_data_page(pages, page, way, &page, err)) return s;
    if (int s = record_slots(pages, page, &slots, err)) return s;
    if (!slots.empty()) {
      *to = slot_address(page, forward ? slots.front() : slots.back());
      return status_ok;
    }
  }
}

}  // namespace btrieve
