// A private copy of a live SQLite database, taken with SQLite's online backup interface, and the
// read-only connections that read it.
//
// The board writes its database while it is read. A reader's lock on it stops the board's commits
// (with a rollback journal, the board cannot commit while any reader holds its shared lock), so
// the copy never holds one longer than one step of the backup takes: it copies `step` pages at a
// time, letting go of the lock between steps. When the board commits between two steps, the
// backup begins again from the first page (SQLite notices the change); each new beginning doubles
// the step, so that a board writing all the time cannot keep the copy from ending: at worst one
// step copies the whole database, holding the lock as long as one copy takes. While the board
// holds its write lock, the copy waits a millisecond and tries again, up to locked_limit in all.
//
// The copy is a file in the snapshot folder (TMPDIR, else /tmp) that has no name from the moment
// the connections are open: it is made under a fresh name, opened, and unlinked before the first
// page is copied, with the signals that can be held held meanwhile, so it is gone however the
// process ends (exit, fatal error, a signal); one killed outright (SIGKILL) in that moment leaves
// the name, which the next snapshot in the folder removes. Its writes
// go through a small VFS of the engine's own (sqlite_snapshot.cc) that joins the page writes into
// runs of 64 KiB, and its header is kept in rollback-journal form, so that reading it never
// creates a -wal or -shm file.
//
// The live database is opened read-only and never mapped (a file cut short under a mapping ends
// the process). A database in WAL mode whose board has it open is read through its -wal and -shm
// files, as every reader reads it; one whose board has left it (no -wal file beside it) is read as
// immutable, so that reading it makes no file beside it (sqlite_snapshot.cc says more). Memory
// shortage (SQLITE_NOMEM) throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/status.h"

struct sqlite3;

namespace btrieve {

struct snapshot_settings {
  std::string folder;           // empty: TMPDIR, else /tmp
  std::size_t readers = 1;      // read-only connections to the copy, at least 1
  int step = 256;               // pages a backup step copies at first
  int locked_limit_ms = 30000;  // how long the board's write lock is waited out in all
};

// Threads: one thread at a time uses each reader connection; the snapshot itself is made and
// ended on one thread.
class sqlite_snapshot {
 public:
  // Copies the database at path. Returns 0, or status 2 with err filled when the database cannot
  // be read or copied, or stays locked too long, or the copy cannot be written.
  static int take(const std::string& path, const snapshot_settings& settings,
                  std::unique_ptr<sqlite_snapshot>* out, error* err);
  ~sqlite_snapshot();
  sqlite_snapshot(const sqlite_snapshot&) = delete;
  sqlite_snapshot& operator=(const sqlite_snapshot&) = delete;

  // Read-only connection i (0 <= i < readers()) to the copy.
  sqlite3* reader(std::size_t i) const { return readers_[i]; }
  std::size_t readers() const { return readers_.size(); }
  // How often the copy began again because the database was written meanwhile.
  int restarts() const { return restarts_; }

 private:
  sqlite_snapshot() = default;
  // One copy: the database read as immutable (no other file beside it), or as a live one.
  static int copy(const std::string& path, bool immutable, const snapshot_settings& settings,
                  std::unique_ptr<sqlite_snapshot>* out, error* err);
  std::vector<sqlite3*> readers_;
  int restarts_ = 0;
};

// The text of an SQLite result code; throws std::bad_alloc for SQLITE_NOMEM.
std::string sqlite_failure(sqlite3* db, int code);

}  // namespace btrieve
