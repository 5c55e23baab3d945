// The file control record (FCR) and the tables it leads to, read into a file_layout
// (file_layout.h). The fields this reader uses; 5.x: page 0. 6.x: physical page 0 or 1, whichever
// has the larger usage count.
//
//   offset width  5.x                                 6.x
//   0x00   4      00 00 00 00                         46 43 00 00 ("FC")
//   0x04   4      -                                   u32 usage count (picks the live copy)
//   0x07   1      version 3, 4 or 5                   -
//   0x08   2      page size P (multiple of 512)       same
//   0x0A   2      must be 0                           must be 0 in the live copy
//   0x10   4      hl32 first deleted slot, FF.. none  (not used)
//   0x14   2      number of keys                      same
//   0x16   2      record length RL                    same
//   0x18   2      physical record length PRL          same
//   0x1A   4      hl32 record count                   same
//   0x22   2      FF FF: needs recovery (refused)     (always FF FF, ignored)
//   0x26   4      hl32 page count                     hl32 logical page count
//   0x38   1      FF variable, FD blank-truncated     -
//   0x76   1      -                                   number of keys again
//   0x78   2      -                                   offset of the key attribute table (KAT)
//   0x106  2      file flags: 0x0001 variable, 0x0002 blank truncation, 0x0008 compressed,
//                 0x0800 variable-allocation tails (6.x)
//   0x10C  1      1 = log key (8 extra bytes a slot)  (not meaningful)
//   0x110  30 n   key segment specifications, in key order (6.x: located through the KAT)
//
// Key segment specification (30 bytes):
//
//   +0x00 4  root index page (not used: keys are ordered from the records themselves)
//   +0x04 4  hl32 number of distinct values (first segment)
//   +0x08 2  key flags (definition.h)
//   +0x0A 2  total key length (first segment)
//   +0x12 2  offset of the duplicate pointer pair in the slot (linked duplicates)
//   +0x14 2  offset of the segment in the slot (5.x: in the record; 6.x: in the record + 2)
//   +0x16 2  segment length
//   +0x19 3  6.x: logical page of the segment's ACS, bytes high, low, middle
//   +0x1C 1  extended data type (key_types.h)
//   +0x1D 1  null value
//
// 6.x page allocation table (PAT): pairs of pages, the first pair at physical pages 2 and 3, the
// live copy the one with the larger u32 usage count at offset 4; "PP" at offset 0; entry of the
// j-th logical page of the group at offset 4j + 4, a pref naming the physical page and its type.
// Group k (logical pages k*(P/4-2)+1 ...) sits at physical pages 2 + k*P/4 and 3 + k*P/4.
#pragma once

#include <string>
#include <vector>

#include "btrieve/file_layout.h"
#include "btrieve/page_cache.h"
#include "btrieve/status.h"

namespace btrieve {

// Reads the control record, the page allocation table, the keys with their collating sequences
// and the 5.x deleted-record chain into layout, whose version, page_size and physical_pages are
// set. Status 30 for a variant this reader does not read, 2 for a damaged one. With notes (a
// damaged file opened for recovery) what can be passed over is, with a note each: a record count
// or page count that disagrees with the file, page allocation table entries that cannot be right,
// a broken deleted-record chain.
int read_control_record(page_cache& pages, file_layout* layout, std::vector<std::string>* notes,
                        error* err);

}  // namespace btrieve
