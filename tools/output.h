// The files btrutil writes and reads, whatever the names given stand for.
//
// An output is written the one way that leaves the name as it was until the new content is whole:
//   missing or a regular file   written beside it under a temporary name and renamed into place;
//                               a failure leaves what was there
//   a symbolic link             the file it points to (through any further links) is replaced
//                               that way; the link stays a link
//   a character device          (such as /dev/null) written to directly, never replaced
//   a directory, FIFO, socket   refused with a reason; nothing is opened, nothing changes
//   or block device
//   an SQLite database          refused likewise: btrutil never writes the SQLite form
// Inputs are regular files only: a FIFO, socket, device or directory is refused at once, and no
// open ever blocks.
//
// No command writes over one of its own inputs: output_is_an_input is asked before anything is
// read. A command that fails after its output is whole leaves an existing output as it was
// (commit_keeping_existing): what it made goes beside it, under a new name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/writer.h"

namespace btrutil {

class output_file {
 public:
  output_file() = default;
  ~output_file();  // removes the temporary file unless committed
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Starts writing path; false with a reason ("<path>: ...") when it is refused or cannot be
  // written.
  bool open(const std::string& path, std::string* reason);
  // False once any write has failed; later writes do nothing.
  bool write(const void* data, std::size_t size);
  // Completes the output: closes it and, unless it went straight to a device, renames it into
  // place. False with a reason when anything failed on the way. The same as finish, then place.
  bool commit(std::string* reason);
  // Closes the output and checks that every write reached it; nothing is renamed yet.
  bool finish(std::string* reason);
  // After finish: renames the finished output into place.
  bool place(std::string* reason);
  // After finish: renames the finished output into place only where no file stands under the
  // target's name; otherwise it is given the first free name of "<target>.salvage",
  // "<target>.salvage.2", ... beside the target, and *beside gets that name (else it is cleared).
  // Output to a device goes there as usual. No existing file is ever replaced.
  bool commit_keeping_existing(std::string* beside, std::string* reason);

 private:
  bool fail(std::string* reason, const std::string& what, int code);

  std::string path_;       // the name given
  std::string target_;     // the file that gets the content, after symbolic links
  std::string temporary_;  // empty when writing straight to a device, or once renamed
  int descriptor_ = -1;
  int error_ = 0;          // errno of the first failed write
  bool finished_ = false;  // closed by finish
};

// A whole output in one call, as output_file writes it.
bool write_output(const std::string& path, const std::uint8_t* data, std::size_t size,
                  std::string* reason);

// A Btrieve file built from a definition and records (btrieve::build_file) and written as an
// output; a failure to write is status 25 with the reason.
bool write_btrieve_file(const std::string& path, const btrieve::file_definition& def,
                        const std::vector<btrieve::record_bytes>& records,
                        btrieve::write_error* err);

// Whether writing output would replace the file other names: the same file by device and inode,
// symbolic links followed, where output exists; the same path (resolved through the folders and
// links that exist, "." and ".." taken as the system takes them) where it does not exist yet.
bool same_file(const std::string& output, const std::string& other);

// Whether output, if written, would replace one of inputs: the same file by device and inode,
// symbolic links followed, where both exist; the same path (resolved through the folders and
// links that exist, "." and ".." taken as the system takes them) where the output does not exist
// yet. True with a reason that names both ("OUTPUT is the input INPUT (the same file); ...").
bool output_is_an_input(const std::string& output, const std::vector<std::string>& inputs,
                        std::string* reason);

// Opens an input for reading: its descriptor, or -1 with a reason ("cannot open: ..." or "not a
// regular file").
int open_input(const std::string& path, std::string* reason);

// Reads a whole input of at most `limit` bytes; a longer one is refused with a reason (and
// *too_long set, when given) as soon as its reading passes the limit.
bool read_input(const std::string& path, std::size_t limit, std::string* bytes, std::string* reason,
                bool* too_long = nullptr);

}  // namespace btrutil
