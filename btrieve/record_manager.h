// The record-manager entry: one call in the shape of the classic Btrieve interface, and the
// project's read-only engine behind it.
//
// Operations of the engine (a lock bias of 100 to 400 on Get and Step codes is ignored):
//
//   0 Open      key buffer: NUL-terminated file name; key number: 0 (or any non-negative) normal,
//               -2 read-only, -4 exclusive; -1 accelerated and -3 verify would write: 46
//   1 Close     25 Stop closes every file of the engine
//   5..13       Get Equal, Next, Previous, Greater, Greater or Equal, Less, Less or Equal, First,
//               Last along the key number given; 55..63 the same without a record (key only)
//   15 Stat     16-byte file specification, 16 bytes per key segment, then 265 bytes per ACS
//               (AC, name, table) as long as the buffer has room; 22 when the buffer is too short
//               for the specifications (the part that fits is written)
//   22 Get Position  the current record's 4-byte address, u32 little-endian
//   23 Get Direct    the record whose address is in the data buffer's first 4 bytes; with a key
//                    number >= 0 that key path becomes current there (and its key value is
//                    returned in the key buffer)
//   24, 33, 34, 35   Step Next, First, Last, Previous: physical order
//   19, 20, 21, 29, 30  transactions and owners: nothing to do, 0
//   96 Key Spread    the engine's own: how far the key path of the key number given is from
//                    physical order, in the data buffer (operation.h, spread_size bytes; 22 when
//                    shorter): its records, and its far steps. Builds the path's key index like
//                    the first Get on it, and refuses a file that changed since its Open.
//   97, 98 Step First Ranked, Step Next Ranked  the engine's own: Step First and Step Next, and
//                    in the key buffer (at least 4 bytes) the record's rank on the key path of
//                    the key number given, u32 little-endian, no_rank when its key is null. The
//                    record is current, on no key path. A Step Next Ranked past the last record
//                    looks whether the file changed (2) before it answers 9, so that a walk in
//                    physical order learns of a change before it uses what it read; with 9 it
//                    gives back the path's key index (a later call on the path builds it
//                    anew), whose memory a caller that has all the ranks no longer needs. With 1 in
//                    the key buffer's first byte, Step First Ranked begins a walk that gives the
//                    pages it has passed back to the system (file::drop_pages_before), for a
//                    file read once that the system's memory cannot hold.
//   99, 100 Step First Indexing, Step Next Indexing  the engine's own: Step First and Step Next
//                    that build the key index of the key number given from the records they
//                    pass, for a walk that reads the whole file in physical order anyway (the
//                    build would read it once more). In the key buffer (operation.h,
//                    indexing_*): the record's row on the path (its place among the path's
//                    records in physical order; no_rank when its key is null), the width of its
//                    sortable key, whether the key links equal keys in duplicate chains, and the
//                    key itself, so that the path's order is that of (sortable key, row),
//                    bytewise, but where chains order equal keys otherwise (Key Spread's
//                    spread_row_order tells); 21 when the key buffer cannot take them. A
//                    Step Next Indexing past the last record looks whether the file changed (2)
//                    before it answers 9; the index is then complete, and the next call that
//                    needs it (Key Spread, a Get) takes it without reading the file. Any other
//                    call on the file before that ends the walk and drops what it built; a Step
//                    Next Indexing then answers 8. Step First Indexing answers 1, reading
//                    nothing, where the index would not come out as the build's or would not
//                    save a read: the path's index is built already, the file is of a form
//                    without pages (the SQLite form), or the engine has processors to spare (its
//                    build then reads the file in parts at once, and a walk along the key gets
//                    read-ahead threads).
//   2, 3, 4 (writes on an open file): 46; 14, 16, 31, 32, 40 (create and extend): 41
//   anything else: 1
//
// Open takes either form of a file (record_source.h): a Btrieve file, or the SQLite form, which it
// reads from a snapshot taken at the Open (sqlite_source.h). A file of the SQLite form is read as
// a Btrieve file is, with row ids for positions; it reads the records of a walk along a key path
// ahead on threads of its own, as the engine reads a Btrieve file's pages ahead.
//
// Statuses: 3 no open file in the position block, 4 no such key value, 6 key number outside the
// file's keys, 7 Get Next/Previous on another key path, 8 no current record (or no key path),
// 9 end of file, 11 empty file name, 12 file not found, 21 key buffer shorter than the key,
// 22 data buffer too short (the part that fits is returned), 30 not a Btrieve file or a variant
// not read, 43 a position that names no record, 2 a damaged file. last_error() gives the reason
// of the last call that failed.
//
// The position block holds a tag and the number of the engine's open-file entry; each open file
// has its own current record and key path, so several files and paths are used at once.
//
// A file that changed since its Open (file.h: its size, inode, modification or change time
// differs) gives status
// 2 from the first operation that sees it on: every Get but Get Next and Get Previous, Step First
// and Step Last look before they begin, a failed read looks, and Close looks (and closes the file
// all the same, with status 2).
//
// Memory shortage: call() throws std::bad_alloc, on the caller's thread, when an allocation fails
// in the operation, on any of the engine's threads (a key index built in parts); the engine stays
// as it was before the call (an Open that fails opens nothing; a key index that cannot be built is
// not kept) and takes further calls. A read-ahead that cannot get its memory does not start: the
// walk goes on without it, and no exception reaches the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "btrieve/file.h"
#include "btrieve/key_index.h"
#include "btrieve/operation.h"
#include "btrieve/read_ahead.h"
#include "btrieve/record_source.h"

namespace btrieve {

constexpr std::size_t position_block_size = 128;

// Threads: not safe for concurrent use; one thread at a time makes every call.
class record_manager {
 public:
  virtual ~record_manager() = default;
  // Whether a record manager is there to take calls; the project's own engine always is.
  virtual bool present() const { return true; }
  // One call: operation code, the caller's 128-byte position block, data buffer with its length
  // (in: buffer size; out: bytes returned), key buffer with its length, key number (Open takes
  // the open mode here). Returns a Btrieve status.
  virtual int call(int operation, std::uint8_t* position_block, void* data_buffer,
                   std::uint16_t* data_length, void* key_buffer, std::uint8_t key_length,
                   int key_number) = 0;
  // What made the last call fail, in words, where its status alone does not say (a file of the
  // SQLite form: a database that cannot be read or is not of the schema); empty otherwise, and
  // always for a Btrieve file.
  virtual std::string failure_cause() const { return {}; }
};

// Read-ahead of key path walks (read_ahead.h). automatic: on a walk of several Get Next (or a Get
// First and Get Next) along a key path whose records lie mostly on pages far apart, by threads
// where there is a processor to spare, otherwise by asking the system to read the far pages of
// the ranks ahead (posix_fadvise, POSIX_FADV_WILLNEED) for a path with any share of them worth
// it; always: on
// every such walk from its first step, each Get Next waiting for the read-ahead's page, so that
// tests know where every page came from; off: never.
enum class read_ahead_mode { automatic, always, off };

// Threads: one calling thread, as for every record manager; the threads the engine starts itself
// (read-ahead, the key index built in parts) never call back into it, and every call returns with
// its own threads' work for that call complete or handed to a read_ahead it owns.
class engine : public record_manager {
 public:
  // How the files this engine opens are read (file.h): streamed by default.
  // options: where files of the SQLite form are snapshot.
  explicit engine(page_access access = page_access::streamed,
                  read_ahead_mode ahead = read_ahead_mode::automatic, source_options options = {})
      : access_(access), ahead_mode_(ahead), options_(std::move(options)) {}
  ~engine() override = default;
  int call(int operation, std::uint8_t* position_block, void* data_buffer,
           std::uint16_t* data_length, void* key_buffer, std::uint8_t key_length,
           int key_number) override;
  std::string failure_cause() const override { return last_cause_; }
  // Status and reason of the last call that did not return 0.
  const error& last_error() const { return last_error_; }
  std::size_t open_files() const { return files_.size(); }
  // Since the engine was made: key path walks it read ahead of, and records whose page came from
  // a read-ahead.
  std::uint64_t read_ahead_walks() const { return ahead_walks_; }
  std::uint64_t read_ahead_pages() const { return ahead_pages_; }
  // Far pages the system was asked to read ahead of walks, where there was no processor to spare.
  std::uint64_t read_ahead_hints() const { return ahead_hints_; }

 private:
  struct open_file {
    std::unique_ptr<record_source> source;
    file* paged = nullptr;  // the source when it is a Btrieve file (its pages are read ahead)
    std::vector<std::unique_ptr<key_index>> indexes;  // built on first use of each key path
    bool has_current = false;
    std::uint32_t address = 0;                // the current record
    int key_path = -1;                        // the current key path, -1 after Step or without one
    std::size_t rank = 0;                     // the current record's rank on key_path
    std::vector<std::uint8_t> record;         // scratch
    const std::uint8_t* delivered = nullptr;  // the record last delivered, until the next read
    // Read-ahead. pages[k]: the physical page of each rank of key path k, kept only for paths
    // whose records lie far apart (checked[k] once looked at); offsets[k], where the file reads
    // records by their slots alone: the offset of each rank's slot in its page. run: Get Next
    // calls in a row.
    std::vector<std::shared_ptr<const std::vector<std::uint32_t>>> pages;
    std::vector<std::shared_ptr<const std::vector<std::uint16_t>>> offsets;
    std::vector<bool> checked;
    std::size_t run = 0;
    // Read-ahead of the ranks from ahead_next on along ahead_key; none when it does not run.
    // Declared after source: it ends first.
    std::unique_ptr<read_ahead> ahead;
    int ahead_key = -1;
    std::size_t ahead_next = 0;
    // Without spare processors: the rank after the last one whose page the system was asked for.
    std::size_t hinted = 0;
    // Step Next Ranked: the row (key_index::rank_of) of the record after the current one, and
    // the offset before which the walk gave back the file's pages (UINT64_MAX: it does not).
    std::size_t ranked_row = 0;
    std::uint64_t drop_behind = UINT64_MAX;
    // Step First/Next Indexing: the index being built along the walk, of key building_key, and
    // whether the walk has passed the last record (the index is then whole).
    std::unique_ptr<key_index::builder> building;
    int building_key = -1;
    bool building_done = false;
    // A source of another form reads ahead itself (record_source::read_along): the positions of
    // each key path's ranks it was given, and the path and next rank it reads ahead on (-1: none).
    std::vector<std::shared_ptr<const std::vector<std::uint32_t>>> positions;
    int along_key = -1;
    std::size_t along_next = 0;
  };
  struct request {
    std::uint8_t* data;
    std::uint16_t* data_length;
    std::uint8_t* key;
    std::uint8_t key_length;
    int key_number;
  };

  int open(std::uint8_t* block, const request& r);
  int close(std::uint8_t* block);
  int get(open_file& f, int operation, bool key_only, const request& r);
  int step(open_file& f, int operation, const request& r);
  int key_spread(open_file& f, const request& r);
  int step_ranked(open_file& f, int operation, const request& r);
  int step_indexing(open_file& f, int operation, const request& r);
  // The record just stepped to, into the index being built; its row and sortable key into the
  // key buffer.
  int add_to_building(open_file& f, const request& r);
  // With a walk that gives back the pages it passed (drop_behind), those before the current
  // record's page, a stretch at a time.
  void drop_passed_pages(open_file& f);
  // The threads a read-ahead along a key path gets.
  std::size_t read_ahead_threads() const;
  int key_path_of(open_file& f, const request& r, key_index** index);
  int stat(open_file& f, const request& r);
  int get_position(open_file& f, const request& r);
  int get_direct(open_file& f, const request& r);
  int index_of(open_file& f, int key, key_index** index);
  // 0, or status 2 (last_error_ filled) when the file changed since it was opened.
  int unchanged(open_file& f);
  void walk_ahead(open_file& f, int key, key_index& index, std::size_t rank);
  void hint_ahead(open_file& f, int key, std::size_t rank);
  void walk_along(open_file& f, int key, key_index& index, std::size_t rank);
  void stop_ahead(open_file& f);
  int deliver(open_file& f, std::uint32_t address, bool with_data, int key, const request& r);
  open_file* lookup(const std::uint8_t* block);
  int failed(int status, std::string reason);
  // A failure of the file's source: the reason names the file, and the cause is kept for a form
  // whose statuses do not say it.
  int source_failed(const open_file& f, int status, const error& err);

  std::map<std::uint32_t, open_file> files_;
  page_access access_;
  read_ahead_mode ahead_mode_;
  source_options options_;
  std::uint64_t ahead_walks_ = 0;
  std::uint64_t ahead_pages_ = 0;
  std::uint64_t ahead_hints_ = 0;
  std::uint32_t next_id_ = 1;
  error last_error_;
  std::string last_cause_;
};

}  // namespace btrieve
