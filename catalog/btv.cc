#include "catalog/btv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "btrieve/bytes.h"
#include "btrieve/definition.h"
#include "btrieve/parallel.h"
#include "dos/case_blind_names.h"
#include "fatal/catastro.h"

namespace {

constexpr std::uint8_t key_buffer_length = 255;

btrieve::record_manager& manager(btv_state& btv) { return *btv.manager; }

// A call into the record manager. The engine reports a memory shortage by throwing std::bad_alloc
// (on this thread, also for a failure on one of its own); that ends the run with the memory
// notice, as a failed allocation of the layer's own does.
int manager_call(btv_state& btv, int op, std::uint8_t* position_block, void* data,
                 std::uint16_t* length, void* key, std::uint8_t key_length, int key_number) {
  try {
    return manager(btv).call(op, position_block, data, length, key, key_length, key_number);
  } catch (const std::bad_alloc&) {
    memory_notice();
  }
}

// The one call into the record manager. A status 22 is turned into success; the record that did
// not fit has been cut, and its buffer gets a zero byte at record_length - 1.
std::uint16_t btv_call(btv_state& btv, int op, void* data, void* key, int key_number,
                       std::uint16_t data_length) {
  btv.data_length = 0;
  if (!btv.presence_tested) {
    if (manager(btv).present()) {
      btv.presence_tested = true;
    } else if (btv.warned) {
      return btrieve::status_ok;  // a call made while the missing manager is reported
    } else {
      btv.warned = true;
      catastro("Run BTRIEVE /P:2048 first, before running this program!");
    }
  }
  std::uint8_t* position_block = btv.current ? btv.current->position_block : nullptr;
  btv.status = btrieve::status_ok;
  std::uint16_t length = data_length;
  // Only the low 8 bits of the key number reach the record manager, as a signed byte.
  btv.status = static_cast<std::uint16_t>(
      manager_call(btv, op, position_block, data, &length, key, key_buffer_length,
                   static_cast<std::int8_t>(key_number & 0xFF)));
  btv.data_length = length;
  if (btv.status == btrieve::status_data_buffer_too_short) {
    btv.status = btrieve::status_ok;
    if (data && btv.current) static_cast<std::uint8_t*>(data)[btv.current->record_length - 1] = 0;
  }
  return btv.status;
}

[[noreturn]] void btv_fail(btv_state& btv, const char* label) {
  char text[40];
  std::snprintf(text, sizeof text, "%s ERROR %d", label, btv.status);
  const char* name = btv.current && btv.current->file_name ? btv.current->file_name : "(null)";
  // A file of the SQLite form says what its status stands for: a status alone does not tell a
  // database that cannot be read from one that is not of the schema.
  const std::string cause = manager(btv).failure_cause();
  if (!cause.empty()) catastro("BTRIEVE %s ON FILE \"%s\": %s", text, name, cause.c_str());
  catastro("BTRIEVE %s ON FILE \"%s\"", text, name);
}

[[noreturn]] void too_many_segments(btv_state& btv) {
  catastro("BTRIEVE FILE \"%s\" HAS MORE KEY SEGMENTS THAN THE PROGRAM SUPPORTS (%d)",
           btv.current->file_name, btv_max_keys);
}

// Learns the key lengths of the current file and returns the key-buffer size it needs.
std::uint16_t btv_stat(btv_state& btv) {
  // Freed on every way out, a memory shortage thrown from the record manager included.
  std::unique_ptr<std::uint8_t, void (*)(void*)> owned(
      static_cast<std::uint8_t*>(mem_alloc(btv_stat_size)), std::free);
  std::uint8_t* buffer = owned.get();
  btv.status = btrieve::status_ok;
  std::uint16_t length = btv_stat_size;
  // A reply that does not fit (status 22) describes more than 24 segments: stop before anything is
  // read past the buffer or written past key_lengths.
  int status = manager_call(btv, btrieve::op_stat, btv.current->position_block, buffer, &length,
                            btv.scratch, key_buffer_length, 0);
  btv.data_length = length;
  btv.status = static_cast<std::uint16_t>(status);
  if (status == btrieve::status_data_buffer_too_short) too_many_segments(btv);
  if (status != btrieve::status_ok) btv_fail(btv, "STAT");

  int keys = btrieve::get_u16(buffer + btrieve::stat_key_count);
  if (keys > btv_max_keys) too_many_segments(btv);
  int segment = 0;
  std::int16_t longest = 0;
  auto segment_at = [&](int s) {
    if (s >= btv_max_keys) too_many_segments(btv);
    return buffer + btrieve::stat_segments + btrieve::stat_segment_size * s;
  };
  for (int k = 0; k < keys; ++k) {
    std::int16_t total = static_cast<std::int16_t>(
        btrieve::get_u16(segment_at(segment) + btrieve::stat_segment_length));
    while (btrieve::get_u16(segment_at(segment) + btrieve::stat_segment_flags) &
           btrieve::flag_segmented) {
      ++segment;
      total = static_cast<std::int16_t>(
          total + btrieve::get_u16(segment_at(segment) + btrieve::stat_segment_length));
    }
    btv.current->key_lengths[k] = total;
    if (total > longest) longest = total;
    ++segment;
  }
  return static_cast<std::uint16_t>(longest + 1);
}

bool finding_result(btv_state& btv, const char* label) {
  if (btv.status == btrieve::status_key_not_found || btv.status == btrieve::status_end_of_file)
    return false;
  if (btv.status != btrieve::status_ok) btv_fail(btv, label);
  return true;
}

bool keyed_call(btv_state& btv, const char* label, void* buffer, const void* key, int key_number,
                int op) {
  if (key && btv.current && key_number >= 0 && key_number < btv_max_keys) {
    std::memcpy(
        btv.current->key_buffer, key,
        static_cast<std::size_t>(std::max<std::int16_t>(0, btv.current->key_lengths[key_number])));
  }
  if (key_number < 0) {
    key_number = btv.current->last_key;
  } else {
    btv.current->last_key = static_cast<std::int16_t>(key_number);
  }
  btv_call(btv, op, buffer, btv.current->key_buffer, key_number, btv.current->record_length);
  return finding_result(btv, label);
}

}  // namespace

btv_state::btv_state(dos::file_system& given_files, btv_record_manager* given_manager)
    : files(&given_files), manager(given_manager) {
  if (manager == nullptr) {
    // The project's engine; the layer keeps it, and so the files it has open, until it goes.
    try {
      engine = std::make_unique<btrieve::engine>();
    } catch (const std::bad_alloc&) {
      memory_notice();
    }
    manager = engine.get();
  }
}

namespace {

void free_file(btv_file* handle) {
  std::free(handle->key_buffer);
  std::free(handle->record_buffer);
  std::free(handle->file_name);
  std::free(handle);
}

}  // namespace

btv_state::~btv_state() {
  for (btv_file* handle : open_files) free_file(handle);
}

void btv_reset(btv_state& btv) {
  btv.current = nullptr;
  std::fill(std::begin(btv.selection), std::end(btv.selection), nullptr);
  btv.status = 0;
  btv.data_length = 0;
  btv.presence_tested = false;
  btv.warned = false;
  std::fill(std::begin(btv.scratch), std::end(btv.scratch), 0);
}

void* mem_alloc(std::uint16_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) memory_notice();
  return block;
}

btv_file* btv_open(btv_state& btv, const char* file_name, std::uint16_t record_length) {
  // Room for the handle in the list first: a shortage there leaves nothing unowned.
  btv.open_files.reserve(btv.open_files.size() + 1);
  auto* handle = static_cast<btv_file*>(mem_alloc(sizeof(btv_file)));
  std::memset(handle, 0, sizeof *handle);
  btv.current = handle;
  btv.open_files.push_back(handle);

  std::size_t name_size = std::strlen(file_name) + 1;
  handle->file_name = static_cast<char*>(mem_alloc(static_cast<std::uint16_t>(name_size)));
  std::memcpy(handle->file_name, file_name, name_size);
  handle->record_length = record_length;
  handle->record_buffer = static_cast<std::uint8_t*>(mem_alloc(record_length));

  // The record manager gets the name under which the file exists, whatever its letter case (the
  // board host stores GALFILF.DAT); messages keep the name the program asked for.
  std::string found = dos::case_blind_path(file_name, *btv.files);
  if (btv_call(btv, btrieve::op_open, nullptr, found.data(), 0, record_length) !=
      btrieve::status_ok) {
    btv_fail(btv, "OPEN");
  }
  handle->key_buffer = static_cast<std::uint8_t*>(mem_alloc(btv_stat(btv)));
  btv_select(btv, handle);
  return handle;
}

void btv_select(btv_state& btv, btv_file* handle) {
  for (int i = btv_history - 1; i > 0; --i) btv.selection[i] = btv.selection[i - 1];
  btv.selection[0] = handle;
  btv.current = handle;
}

void btv_restore(btv_state& btv) {
  // The oldest entry stays in place, so it is now held twice.
  for (int i = 0; i < btv_history - 1; ++i) btv.selection[i] = btv.selection[i + 1];
  btv.current = btv.selection[0];
}

bool btv_query(btv_state& btv, const void* key, int key_number, int op) {
  return keyed_call(btv, "QUERY", nullptr, key, key_number, op);
}

bool btv_obtain(btv_state& btv, void* buffer, const void* key, int key_number, int op) {
  return keyed_call(btv, "OBTAIN", buffer ? buffer : btv.current->record_buffer, key, key_number,
                    op);
}

bool btv_query_np(btv_state& btv, int op) {
  btv_call(btv, op - btrieve::key_only_bias, btv.current->record_buffer, btv.current->key_buffer,
           btv.current->last_key, btv.current->record_length);
  return finding_result(btv, "QUERY-NP");
}

std::uint32_t btv_absolute(btv_state& btv) {
  std::uint8_t area[4] = {};
  if (btv_call(btv, btrieve::op_get_position, area, nullptr, 0, sizeof area) != btrieve::status_ok)
    btv_fail(btv, "ABSOLUTE");
  return btrieve::get_u32(area);
}

void btv_get_absolute(btv_state& btv, void* buffer, std::uint32_t position, int key_number) {
  auto* data = static_cast<std::uint8_t*>(buffer ? buffer : btv.current->record_buffer);
  btrieve::put_u32(data, position);
  btv.current->last_key = static_cast<std::int16_t>(key_number);
  if (btv_call(btv, btrieve::op_get_direct, data, btv.current->key_buffer, key_number,
               btv.current->record_length) != btrieve::status_ok) {
    btv_fail(btv, "GET-ABSOLUTE");
  }
}

bool btv_key_spread(btv_state& btv, int key_number, btv_spread* spread) {
  std::uint8_t reply[btrieve::spread_size] = {};
  std::uint8_t key[4] = {};
  btv_call(btv, btrieve::op_key_spread, reply, key, key_number, sizeof reply);
  if (btv.status == btrieve::status_invalid_operation) return false;
  if (btv.status != btrieve::status_ok) btv_fail(btv, "SPREAD");
  spread->records = btrieve::get_u32(reply + btrieve::spread_records);
  spread->far_steps = btrieve::get_u32(reply + btrieve::spread_far_steps);
  spread->ahead_threads = btrieve::get_u32(reply + btrieve::spread_ahead_threads);
  spread->pages_in_memory = btrieve::get_u32(reply + btrieve::spread_pages_in_memory);
  spread->row_order = btrieve::get_u32(reply + btrieve::spread_row_order) != 0;
  return true;
}

bool btv_step_ranked(btv_state& btv, void* buffer, int key_number, bool first, std::uint32_t* rank,
                     bool drop_behind) {
  std::uint8_t key[4] = {static_cast<std::uint8_t>(first && drop_behind ? 1 : 0)};
  btv_call(btv, first ? btrieve::op_step_first_ranked : btrieve::op_step_next_ranked,
           buffer ? buffer : btv.current->record_buffer, key, key_number,
           btv.current->record_length);
  if (btv.status == btrieve::status_end_of_file) return false;
  if (btv.status != btrieve::status_ok) btv_fail(btv, "STEP-RANKED");
  *rank = btrieve::get_u32(key);
  return true;
}

btv_indexing btv_step_indexing(btv_state& btv, void* buffer, int key_number, bool first,
                               std::uint32_t* row, std::string_view* sortable, bool* chains) {
  std::uint8_t* key = btv.indexing_key;
  btv_call(btv, first ? btrieve::op_step_first_indexing : btrieve::op_step_next_indexing,
           buffer ? buffer : btv.current->record_buffer, key, key_number,
           btv.current->record_length);
  if (first && (btv.status == btrieve::status_invalid_operation ||
                btv.status == btrieve::status_key_buffer_too_short)) {
    return btv_indexing::declined;
  }
  if (btv.status == btrieve::status_end_of_file) return btv_indexing::end;
  if (btv.status != btrieve::status_ok) btv_fail(btv, "STEP-INDEXING");
  *row = btrieve::get_u32(key + btrieve::indexing_row);
  if (chains != nullptr) *chains = key[btrieve::indexing_chains] != 0;
  const std::size_t width = btrieve::get_u16(key + btrieve::indexing_width);
  *sortable =
      std::string_view(reinterpret_cast<const char*>(key + btrieve::indexing_sortable),
                       std::min(width, sizeof btv.indexing_key - btrieve::indexing_sortable));
  return btv_indexing::record;
}

std::uint16_t btv_returned_length(const btv_state& btv) { return btv.data_length; }

void btv_close(btv_state& btv, btv_file* handle) {
  btv.current = handle;
  if (!handle || !handle->file_name) return;
  char* name = handle->file_name;
  handle->file_name = nullptr;
  if (btv_call(btv, btrieve::op_close, nullptr, nullptr, 0, 0) != btrieve::status_ok) {
    catastro("BTRIEVE CLOSE ERROR %d ON FILE \"%s\"", btv.status, name);
  }
  btv.open_files.erase(std::remove(btv.open_files.begin(), btv.open_files.end(), handle),
                       btv.open_files.end());
  handle->file_name = name;
  free_file(handle);
  btv.current = nullptr;
}

std::size_t btv_processors() { return btrieve::processor_count(); }
