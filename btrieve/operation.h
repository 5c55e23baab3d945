// The record manager's operation codes, the numbers of the classic Btrieve interface, named once
// for the engine and for every caller of record_manager::call.
//
// A Get operation plus key_only_bias (55 to 63) positions along the key path without reading a
// record: only the key value is returned. A lock bias of 100 to 400 on Get and Step codes is
// accepted and ignored by the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace btrieve {

enum operation : int {
  op_open = 0,
  op_close = 1,
  op_insert = 2,
  op_update = 3,
  op_delete = 4,
  op_get_equal = 5,
  op_get_next = 6,
  op_get_previous = 7,
  op_get_greater = 8,
  op_get_greater_or_equal = 9,
  op_get_less = 10,
  op_get_less_or_equal = 11,
  op_get_first = 12,
  op_get_last = 13,
  op_create = 14,
  op_stat = 15,
  op_extend = 16,
  op_begin_transaction = 19,
  op_end_transaction = 20,
  op_abort_transaction = 21,
  op_get_position = 22,
  op_get_direct = 23,
  op_step_next = 24,
  op_stop = 25,
  op_set_owner = 29,
  op_clear_owner = 30,
  op_create_index = 31,
  op_drop_index = 32,
  op_step_first = 33,
  op_step_last = 34,
  op_step_previous = 35,
  op_insert_extended = 40,

  // The engine's own operations, beyond the classic interface (record_manager.h).
  op_key_spread = 96,
  op_step_first_ranked = 97,
  op_step_next_ranked = 98,
  op_step_first_indexing = 99,
  op_step_next_indexing = 100,

  key_only_bias = 50,
  op_get_next_key_only = op_get_next + key_only_bias,    // 56
  op_get_first_key_only = op_get_first + key_only_bias,  // 62
};

// The reply of Stat (op_stat) in the data buffer, offsets in bytes:
//   0 record length (u16)   2 page size (u16)   4 number of keys (u16)   6 record count (u32)
//  10 file flags (u16)     12 reserved duplicate pointers (u8)
//  16 one specification per key segment, stat_segment_size bytes each:
//       +0 position (u16)  +2 length (u16)  +4 key flags (u16)  +6 distinct values (u32, first
//       segment of a key)  +10 extended type  +11 null value  +14 key number  +15 ACS number
//  then, as long as the buffer has room, 265 bytes per alternate collating sequence as its page
//  holds it from layout::acs_mark_at on: the mark 0xAC, the name in 8 bytes, 256 weights.
constexpr std::size_t stat_record_length = 0;
constexpr std::size_t stat_page_size = 2;
constexpr std::size_t stat_key_count = 4;
constexpr std::size_t stat_record_count = 6;
constexpr std::size_t stat_file_flags = 10;
constexpr std::size_t stat_duplicate_pointers = 12;
constexpr std::size_t stat_segments = 16;
constexpr std::size_t stat_segment_size = 16;
constexpr std::size_t stat_segment_position = 0;
constexpr std::size_t stat_segment_length = 2;
constexpr std::size_t stat_segment_flags = 4;
constexpr std::size_t stat_segment_distinct = 6;
constexpr std::size_t stat_segment_type = 10;
constexpr std::size_t stat_segment_null = 11;
constexpr std::size_t stat_segment_key = 14;
constexpr std::size_t stat_segment_acs = 15;
constexpr std::size_t stat_acs_size = 265;

// The reply of Key Spread (op_key_spread) in the data buffer, u32 each: the records on the key
// path; the steps along it, from one rank to the next, to a record more than
// key_index::far_distance bytes of the file away; the threads a read-ahead of a walk along it
// would get (0 on one processor); and of spread_samples pages spread over the file, those the
// system holds in memory (file::pages_in_memory), right after the path's index was built.
constexpr std::size_t spread_records = 0;
constexpr std::size_t spread_far_steps = 4;
constexpr std::size_t spread_ahead_threads = 8;
constexpr std::size_t spread_pages_in_memory = 12;
// 1 when records of equal keys stand in physical order along the path (key_index::in_row_order),
// 0 where duplicate chains reorder them.
constexpr std::size_t spread_row_order = 16;
constexpr std::size_t spread_size = 20;
constexpr std::uint32_t spread_samples = 64;
// The rank Step First Ranked and Step Next Ranked give for a record not on the key path.
constexpr std::uint32_t no_rank = 0xFFFFFFFF;
// The reply of Step First Indexing and Step Next Indexing in the key buffer: the record's row
// (u32; no_rank for a record not on the key path), the width of the sortable key (u16), whether
// the path's records of equal keys are linked in duplicate chains (u8, 1 or 0: where they are
// not, the path's order is that of (sortable key, row) throughout; where they are, Key Spread's
// spread_row_order tells), and the sortable key itself.
constexpr std::size_t indexing_row = 0;
constexpr std::size_t indexing_width = 4;
constexpr std::size_t indexing_chains = 6;
constexpr std::size_t indexing_sortable = 7;

}  // namespace btrieve
