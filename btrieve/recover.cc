// Recovery: the records of a damaged file that can still be read whole (file.h, recover_records).
#include <cstring>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/layout.h"
#include "btrieve/page_cache.h"

namespace btrieve {

int file::recover_records(
    const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit,
    const std::function<void(const std::string& what)>& skipped, std::uint64_t* found, error* err) {
  (void)err;
  using namespace layout;
  *found = 0;
  std::vector<int> slots;
  std::vector<std::uint8_t> record;
  // Pages are taken in the order of the walk of the records; each is read at most a few times,
  // and a record's variable part follows at most max_variable_fragments pointers
  // (append_variable_part), so the walk ends.
  for (std::uint32_t page = 1; page < layout_.page_count; ++page) {
    const std::string where =
        (layout_.version == 6 ? "logical page " : "page ") + std::to_string(page);
    const std::uint8_t* bytes = nullptr;
    error page_err;
    bool data = false;
    if (layout_.check_data_page(*cache_, page, &data, &page_err) != status_ok) {
      skipped(where + ": " + page_err.reason);
      continue;
    }
    if (!data) continue;
    if (layout_.data_page(*cache_, page, &bytes, &page_err) != status_ok ||
        layout_.record_slots(*cache_, page, &slots, &page_err) != status_ok) {
      skipped(where + ": " + page_err.reason);
      continue;
    }
    for (int slot : slots) {
      const std::uint32_t address = layout_.slot_address(page, slot);
      if (layout_.data_page(*cache_, page, &bytes, &page_err) != status_ok) {
        skipped(where + ": " + page_err.reason);
        break;
      }
      const std::uint8_t* p = bytes + data_header + slot * layout_.physical_record_length;
      record.assign(p + layout_.data_offset, p + layout_.data_offset + layout_.record_length);
      if (layout_.definition.variable) {
        std::uint8_t vptr[4];
        std::memcpy(vptr, p + layout_.data_offset + layout_.record_length, 4);
        error record_err;
        if (layout_.append_variable_part(*cache_, vptr, &record, &record_err) != status_ok) {
          skipped("record " + hex_text(address) + " on " + where + ": " + record_err.reason);
          continue;
        }
      }
      ++*found;
      if (!visit(record.data(), record.size())) return status_ok;
    }
  }
  return status_ok;
}

}  // namespace btrieve
