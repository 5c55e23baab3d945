// The catalogue walk, the main loop of a run: every file record of galfilf.dat once, in the order
// of its key 1 (which keeps each library's records together), with a turning progress mark on the
// console, handed to the library pages and the file entries.
//
// Two walks give that order. The key-path walk steps along key 1 and reads each record where it
// lies. The physical walk reads the file once from its start to its end, keeps of each record on
// key 1 what the pages read of it (catalog/records.h, file_record::head_end) under its rank on
// key 1, sorts them in a buffer of bounded size (spill/sorter.h: what does not fit goes to unnamed
// temporary files), and then hands them to the pages in rank order. Both hand the pages the same
// records in the same order, and everything the run writes (pages, log, console) comes from the
// pages as the records reach them, so both write the same bytes; the physical walk writes nothing
// at all before it has read the whole file.
//
// Which walk, from what the engine saw building the key index of key 1 (btv_key_spread): the steps
// from one rank to the next that leave the pages read together, and how much of the file the
// system still holds in memory after the build read all of it. Where no more than one step in
// physical_walk_share is far, the key-path walk reads the file nearly in order: it is taken.
// Otherwise it would read a page of its own for each far step. Those come from memory, and
// quickly, only where the file stayed in memory (at least memory_eighths_for_key_path eighths of
// the pages sampled) and the engine has spare processors for its read-ahead threads; there the
// key-path walk is taken too, as it is the faster one then. Everywhere else (one processor, or a
// host whose memory cannot hold the file, where each far step is a read from the device) the
// physical walk is taken: it reads every page once, in order. A record manager that cannot tell (no
// Key Spread) gets the key-path walk.
//
// The physical walk after the index build reads the file a second time. Where the engine builds
// the index from a walk in physical order instead (btv_step_indexing: one processor), the walk
// begins that way: it keeps each record under its sortable key and row, whose order is key 1's,
// while the engine builds the index from the same reads. Its first early_records records on the
// path decide whether it goes on: a file near key order (near_key_order) stops it there, and the
// index is built as usual, the choice as above. Otherwise it reads to the end. Where the whole
// file, too, is far from key order (more than one record in physical_walk_share has a key below
// the one before it) and key 1 links no duplicate chains (which could order records of one key
// otherwise than their rows), the records kept are in the path's order and the key path would read
// a page for each far step: they are handed to the pages, and the index, whose sort is the largest
// piece of work and memory left, is never finished. Otherwise the spread of the index it built
// chooses as above: the physical walk hands the records it kept to the pages (the file read once
// in all), the key-path walk takes the index. Where duplicate chains reorder records of one key
// (btv_spread::row_order), what it kept is dropped and the choice is as above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/btv.h"
#include "dos/text_file.h"
#include "pages/page_run.h"

// The walk's state: the access layer it reads through, its two handles and record buffers. The
// buffers are freed with it; the handles are closed by close_catalogue.
struct catalogue_state {
  explicit catalogue_state(btv_state& access) : layer(access) {}
  ~catalogue_state();
  catalogue_state(const catalogue_state&) = delete;
  catalogue_state& operator=(const catalogue_state&) = delete;

  btv_state& layer;
  btv_file* files = nullptr;               // galfilf.dat
  btv_file* libraries = nullptr;           // galfill.dat
  std::uint8_t* file_record = nullptr;     // the file record being processed
  std::uint8_t* library_record = nullptr;  // the library record last found by the look-up
  int progress_index = 0;                  // position in "\|/-"
};

enum class walk_kind {
  chosen,    // from the spread of key 1, as above
  key_path,  // always the key-path walk
  physical,  // always the physical walk (the key-path walk where the manager cannot rank)
};

// More than one far step in this many makes the physical walk the one taken, unless the file is in
// memory and read-ahead threads can run: at least this share (in eighths) of the sampled pages.
constexpr std::uint32_t physical_walk_share = 16;
constexpr std::uint32_t memory_eighths_for_key_path = 7;
// Where the engine builds the index of key 1 along a walk in physical order (one processor:
// btv_step_indexing), the walk reads the file that way from the start, keeping the records as the
// physical walk does, and so reads it once in all. Unless the first early_records records on the
// path are near key order: no more than one in physical_walk_share has a key below the record's
// before it. The walk stops there, and the index is built as usual.
constexpr std::size_t early_records = 4096;
// The sort buffer of the physical walk.
// With a quarter more for reading back the runs, and the key index of 38 bytes a record, it keeps
// a run of 3,000,000 files within 150 MiB.
constexpr std::size_t default_sort_memory = 24u << 20;

struct walk_options {
  walk_kind kind = walk_kind::chosen;
  std::size_t sort_memory = default_sort_memory;
  // Where the physical walk's sorted runs go. The run sets it to the folder of its temporary files
  // (dos::temporary_folder) from what it is given here (TMPDIR), before the walk.
  std::string temporary_folder;
};

// What walk_catalogue did, for the run, tests and benchmarks.
struct walk_report {
  // Failed when a page could not be written: the walk stopped there, and the run ends.
  page_status pages = page_status::done;
  bool physical = false;
  std::size_t runs_written = 0;
  std::uint64_t bytes_spilled = 0;
};

// The look-up the library pages make: Get Equal on key 0 of galfill.dat, with the file record as
// the key, into the library record buffer, between a select of galfill.dat and a restore of the
// file selected before. One thread.
class catalogue_libraries final : public library_catalogue {
 public:
  explicit catalogue_libraries(catalogue_state& catalogue) : catalogue_(catalogue) {}
  const std::uint8_t* find_library(const std::uint8_t* file_record) override;

 private:
  catalogue_state& catalogue_;
};

// Whether the key path the spread describes is walked in physical order, and whether the spread
// found the file in memory.
bool physical_walk_pays(const btv_spread& spread);
// Whether records with this many descents (a key below the one of the record before) are near key
// order.
bool near_key_order(std::size_t descents, std::size_t records);
bool file_in_memory(const btv_spread& spread);

// Opens galfilf.dat, then galfill.dat, each in the form the board itself reads
// (catalog/catalogue_form.h: the Btrieve file or the SQLite form beside it, found in the layer's
// file system), writing the choice into the run log where both forms are there, and allocates the
// two record buffers.
void open_catalogue(catalogue_state& catalogue, dos::text_writer& run_log);
// Hands every file record, in key-1 order, to the library pages and file entries of pages, by the
// walk the options choose (the SQLite form, whose records cost a search each in any order, along
// key 1), with the progress mark on the pages' console. A temporary file of the physical walk that
// cannot be made or written while the file is read is named in the log, and the key-path walk
// takes over; one that cannot be read back fails the walk ("ERROR: ..."), as a page that cannot
// be written does. A failed page stops the walk at once.
walk_report walk_catalogue(catalogue_state& catalogue, page_run& pages,
                           const walk_options& options = {});
void close_catalogue(catalogue_state& catalogue);
