// The record-file access layer: the only part of the program that talks to the record manager.
//
// The layer is an object, btv_state, which its owner (the run) hands to every operation. It keeps
// one control block per open file and works on the current file. Its policy for the record
// manager's statuses is fixed: 4 (no such key) and 9 (end of file) make the finding operations
// return false; 22 (record longer than the buffer) counts as success, with a zero byte at
// record_length - 1 of the buffer; every other non-zero status ends the run through the fatal
// handler with a message that names the operation, the status and the file. Callers never see a
// status and carry no error handling of their own for the catalogue. Every operation but the
// ones that say otherwise issues exactly one call to the record manager; any status they do not
// name as a result ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "btrieve/operation.h"
#include "btrieve/record_manager.h"
#include "dos/file_system.h"

constexpr int btv_max_keys = 24;  // key_lengths entries, and key segments Stat may describe
constexpr int btv_history = 10;   // selections remembered for btv_restore
// The Stat reply the layer asks for: the file specification, 24 segment specifications and one
// alternate collating sequence (665 bytes).
constexpr int btv_stat_size =
    btrieve::stat_segments + btv_max_keys * btrieve::stat_segment_size + btrieve::stat_acs_size;

// The engine's names that the callers of the layer use, under the layer's own
// (btrieve/operation.h), so that nothing above the layer names the engine.
constexpr int btv_get_equal = btrieve::op_get_equal;
constexpr int btv_get_first_key_only = btrieve::op_get_first_key_only;
constexpr int btv_get_next_key_only = btrieve::op_get_next_key_only;
// The rank btv_step_ranked gives a record that is not on the key path.
constexpr std::uint32_t btv_no_rank = btrieve::no_rank;
// The pages of a file that btv_key_spread samples for how many the system holds in memory.
constexpr std::uint32_t btv_spread_samples = btrieve::spread_samples;

struct btv_file {
  std::uint8_t position_block[btrieve::position_block_size];
  char* file_name;  // heap copy; absent once btv_close has begun
  std::uint16_t record_length;
  std::uint8_t* key_buffer;     // longest key + 1 bytes
  std::uint8_t* record_buffer;  // record_length bytes
  std::int16_t last_key;        // key number of the last keyed call
  std::int16_t key_lengths[btv_max_keys];
};

// The record manager the layer calls (btrieve/record_manager.h).
using btv_record_manager = btrieve::record_manager;

struct btv_state {
  // The layer over manager, or over the project's own read-only engine, which it then makes and
  // owns, when manager is nullptr (tests give a fake one). btv_open finds names in files whatever
  // their letter case.
  explicit btv_state(dos::file_system& files, btv_record_manager* manager = nullptr);
  // Frees the control blocks of files still open, without a call to the record manager (whose
  // own end closes its files): a run that ends early leaves them so.
  ~btv_state();
  btv_state(const btv_state&) = delete;
  btv_state& operator=(const btv_state&) = delete;

  btv_file* current = nullptr;
  btv_file* selection[btv_history] = {};
  std::uint16_t status = 0;
  std::uint16_t data_length = 0;  // the data length the last call returned
  bool presence_tested = false;
  bool warned = false;
  std::uint8_t scratch[64] = {};  // key buffer of the statistics call
  // Key buffer of Step First/Next Indexing, as long as the key buffers the engine is told of.
  std::uint8_t indexing_key[255] = {};
  dos::file_system* files;
  btv_record_manager* manager;
  std::unique_ptr<btv_record_manager> engine;  // the project's engine, when it is the manager
  std::vector<btv_file*> open_files;           // opened and not yet closed
};

// The layer back to its state at start (every handle absent, every flag false), over the same
// record manager and file system.
void btv_reset(btv_state& layer);

// The layer runs on the calling thread only: its state is one plain object without locks, and each
// call returns when the record manager's operation is complete.
//
// A negative key number means "the last key": the key number of the last keyed call on the file,
// which is then left unchanged. Operation codes are the engine's (btrieve/operation.h).

// Issues Open (op_open, normal mode) and Stat (op_stat) and returns the new file's handle, which
// is then current and the latest selection; any failure ends the run. The file is found whatever
// the letter case of its name on disk (dos/case_blind_names.h); file_name, which messages name,
// stays the name given.
btv_file* btv_open(btv_state& layer, const char* file_name, std::uint16_t record_length);
// Issues nothing; makes the file current and records it as the latest selection.
void btv_select(btv_state& layer, btv_file* handle);
// Issues nothing; drops the latest selection and makes the one before it current again.
void btv_restore(btv_state& layer);
// Issues op on the current file with key (copied into the key buffer unless absent) and no data
// buffer, for the key-only operations; true when found, false on status 4 or 9.
bool btv_query(btv_state& layer, const void* key, int key_number, int op);
// Issues op - key_only_bias (a key-only code becomes the one that reads the record) into the
// file's own record buffer along the last key; true when found, false on status 4 or 9.
bool btv_query_np(btv_state& layer, int op);
// Issues op with key into buffer (the file's own record buffer when absent); true when found,
// false on status 4 or 9.
bool btv_obtain(btv_state& layer, void* buffer, const void* key, int key_number, int op);
// Issues Get Position (op_get_position) and returns the current record's 32-bit position.
std::uint32_t btv_absolute(btv_state& layer);
// Issues Get Direct (op_get_direct) at position into buffer (the file's own when absent) and makes
// key_number, stored as given, the key path of the following next operations.
void btv_get_absolute(btv_state& layer, void* buffer, std::uint32_t position, int key_number);
// What the engine's Key Spread tells of a key path (btrieve/operation.h).
struct btv_spread {
  std::uint32_t records = 0;
  // Steps from one record to the next that leave the pages read together
  // (btrieve::key_index::far_distance).
  std::uint32_t far_steps = 0;
  std::uint32_t ahead_threads = 0;    // a read-ahead's threads; 0 on one processor
  std::uint32_t pages_in_memory = 0;  // of btv_spread_samples pages of the file
  // Records of equal keys stand in physical order along the path, so that its order is that of
  // (sortable key, row) that btv_step_indexing gives.
  bool row_order = true;
};
// Issues the engine's Key Spread (op_key_spread) on key_number of the current file into *spread.
// False, with *spread left as it was, when the record manager does not offer the operation
// (status 1, invalid operation).
bool btv_key_spread(btv_state& layer, int key_number, btv_spread* spread);
// Issues Step First Ranked or Step Next Ranked (first false) into buffer (the file's own when
// absent): the first or next record in physical order, and in *rank its rank on key_number's
// path, btv_no_rank when it is not on the path. False at the end of the file (status 9).
// With drop_behind, the first step begins a walk that gives the pages it has passed back to the
// system.
bool btv_step_ranked(btv_state& layer, void* buffer, int key_number, bool first,
                     std::uint32_t* rank, bool drop_behind = false);
// What btv_step_indexing did.
enum class btv_indexing {
  record,    // a record was read
  end,       // past the last record: the key path's index is whole
  declined,  // (first step only) the record manager does not build the index along a walk here
};
// Issues Step First Indexing or Step Next Indexing (first false) into buffer (the file's own when
// absent): the first or next record in physical order, while the engine builds the index of
// key_number's path from the records the walk passes (btrieve/record_manager.h); in *row the
// record's row on the path (btv_no_rank when it is not on the path) and in *sortable its sortable
// key, valid until the next call: the path's order is that of (sortable key, row), bytewise,
// unless the key links equal keys in duplicate chains (*chains, when given, says so), whose order
// Key Spread's row_order tells.
btv_indexing btv_step_indexing(btv_state& layer, void* buffer, int key_number, bool first,
                               std::uint32_t* row, std::string_view* sortable,
                               bool* chains = nullptr);
// Issues nothing: the data length the record manager returned from the last call; for a call that
// read a record, the number of bytes it placed in the data buffer (at most the buffer's length).
std::uint16_t btv_returned_length(const btv_state& layer);
// Issues Close (op_close) and frees the control block and its buffers; an absent handle, or one
// already closing, is left alone. Afterwards no file is current.
void btv_close(btv_state& layer, btv_file* handle);

// Issues nothing: a heap block of the given size; never absent, since exhaustion ends the run
// with the memory notice.
void* mem_alloc(std::uint16_t size);

// The processors the run may use, as the engine counts them (at least 1), for the work the run
// spreads over threads of its own.
std::size_t btv_processors();
