// The bounded sort: byte records, each with a sort key of bytes, added in any order and read back
// in key order, in memory of a size fixed beforehand however many records there are.
//
// Records go into one buffer of the given size, the records from its front and a directory of
// their offsets from its back. When the buffer is full its records are sorted and written out as
// a run, one after the other in a temporary file, and the buffer starts again. A caller that holds
// records already in key order (a store that gathers its own records in memory) may also write
// them out as a run of their own, past the buffer (begin_run, add_in_order, end_run). finish()
// sorts what is left in the buffer; the records are then read back with next(), merged from the
// runs and the buffer's sorted rest, or a group at a time (the keys that begin with one byte) by
// cursors, which several threads may read at once. Order: keys compared bytewise (memcmp, a
// shorter key before a longer one it begins), equal keys in the order they were added. With more
// runs than max_fan_in, groups of them are first merged into longer runs, in a new temporary file,
// until no more are left.
//
// Run file format (all of it the process's own; nothing outside ever reads it): records one after
// the other, each a u32 key length and a u32 length of its bytes (little-endian, in the machine's
// own order since the same process reads them back), the key, the bytes. A run is a stretch of
// the file; its start, its length and where the keys of each first byte begin in it are kept in
// memory (2 KiB a run).
//
// Temporary files are made by a run_space. The folder_space's files have no name from the moment
// they exist (dos/temporary_file.h: O_TMPFILE, or a name from mkstemp removed at once), so nothing
// else can open them and they are gone however the process ends: a normal exit, a fatal exit, a
// crash or a kill.
//
// Memory: the buffer (allocated once, at the first add; pages the records never reach are never
// touched; never allocated for a sorter whose records all come in order), one write buffer while
// runs are written (a quarter of the memory given, at most write_buffer_size), and for the merge
// one read buffer per run (a quarter of the memory given, spread over the runs, but between
// min_read_buffer and max_read_buffer each; min_read_buffer each for the merges of groups; a
// cursor's as its reader asks). Temporary space: the records' bytes and keys plus 8 bytes a
// record, once; twice while groups of runs are merged into longer ones.
//
// Errors: a temporary file that cannot be made, written or read back throws spill::failure with
// a message naming the folder and the system's reason; the sorter may then only be destroyed. A
// record too large for the buffer (key, bytes and its 12 bytes of bookkeeping over the buffer's
// size) throws std::length_error, a record given to add_in_order out of order std::logic_error.
// Allocations that fail throw std::bad_alloc.
//
// Threads: one thread uses a sorter and its space; once finish() has returned, cursors may be made
// and read on threads of their own at once, as long as nothing else is done with the sorter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace spill {

class failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where runs are written: every call makes a new temporary file, open for reading and writing,
// that is gone once its descriptor is closed.
class run_space {
 public:
  virtual ~run_space() = default;
  // A new descriptor, which the caller closes; throws failure when no file can be made.
  virtual int make_file() = 0;
  // The place, for messages.
  virtual const std::string& where() const = 0;
};

// Unnamed files in one folder.
class folder_space final : public run_space {
 public:
  explicit folder_space(std::string folder) : folder_(std::move(folder)) {}
  int make_file() override;
  const std::string& where() const override { return folder_; }

 private:
  std::string folder_;
};

class sorter {
 public:
  static constexpr std::size_t min_memory = 64u << 10;
  static constexpr std::size_t write_buffer_size = 256u << 10;
  static constexpr std::size_t min_read_buffer = 64u << 10;
  static constexpr std::size_t max_read_buffer = 1u << 20;
  static constexpr std::size_t max_fan_in = 64;

  // memory: the bytes the buffer takes (at least min_memory are taken; at most 4 GiB).
  sorter(std::size_t memory, run_space& space);
  ~sorter();
  sorter(const sorter&) = delete;
  sorter& operator=(const sorter&) = delete;

  // Adds a record, copying its key and bytes; a record takes key.size() + bytes.size() + 12 bytes
  // of the buffer. Only before finish().
  void add(std::string_view key, std::string_view bytes);
  // Records that come in key order, each not less than the one before, written as one run of
  // their own without passing through the buffer: begin_run(), add_in_order() for each, end_run().
  // What the buffer holds goes out first as a run, so that ties stay in the order added. Only
  // before finish().
  void begin_run();
  void add_in_order(std::string_view key, std::string_view bytes);
  void end_run();

  // Ends the adding: the records can then be read.
  void finish();
  // As finish(), but where runs were written already, the buffer's rest goes out as one more run
  // and the buffer is given back, for a caller that needs its memory while the runs are read.
  void finish_spilled();
  // The next record in order into key and bytes, which stay valid until the next call; false
  // after the last record.
  bool next(std::string_view* key, std::string_view* bytes);

  class merge;
  // The records whose keys begin with one byte, in the order next() gives them.
  class cursor {
   public:
    cursor(cursor&&) noexcept;
    cursor& operator=(cursor&&) noexcept;
    ~cursor();
    // As sorter::next.
    bool next(std::string_view* key, std::string_view* bytes);

   private:
    friend class sorter;
    explicit cursor(std::unique_ptr<merge> records);
    std::unique_ptr<merge> records_;
  };
  // After finish(): the records whose key begins with byte first (an empty key goes with 0), each
  // run read through a buffer of read_buffer bytes (at least 4 KiB are taken).
  cursor group(unsigned char first, std::size_t read_buffer) const;

  // What the sort has done so far: runs written (merged runs included) and bytes written to
  // temporary files.
  std::size_t runs_written() const { return runs_written_; }
  std::uint64_t bytes_spilled() const { return bytes_spilled_; }

  struct run {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    // The keys of first byte b from starts[b] to starts[b + 1] (offsets in the file).
    std::array<std::uint64_t, 257> starts{};
  };
  class source;

 private:
  void sort_buffer();
  void spill_buffer();
  void merge_level();
  int new_file();
  void write_out(int fd, const char* data, std::size_t size);
  // A run written record by record into fd, from offset at on.
  void start_run(int fd, std::uint64_t at);
  void put_record(std::string_view key, std::string_view bytes);
  run end_written_run();
  void put_bytes(std::string_view part);
  // The sorted directory's entries from..to whose keys begin with byte first.
  void buffer_group(unsigned char first, std::size_t* from, std::size_t* to) const;

  run_space& space_;
  std::size_t memory_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;     // bytes of records at the buffer's front
  std::size_t entries_ = 0;  // u32 offsets at its back, one per record
  std::vector<run> runs_;    // in the order written, in file_
  int file_ = -1;
  std::uint64_t file_size_ = 0;
  std::vector<char> write_buffer_;
  std::size_t write_used_ = 0;
  int out_fd_ = -1;  // the run being written: its file, what it is, its next first byte
  run out_;
  unsigned out_byte_ = 0;
  bool in_order_ = false;  // between begin_run and end_run
  std::string last_key_;   // of the records given in order
  bool finished_ = false;
  std::unique_ptr<merge> all_;  // what next() reads, made at its first call
  std::size_t runs_written_ = 0;
  std::uint64_t bytes_spilled_ = 0;
};

}  // namespace spill
