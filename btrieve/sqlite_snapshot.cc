#include "btrieve/sqlite_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "btrieve/descriptor.h"

namespace btrieve {

namespace {

// --- The copy's VFS: page writes joined into runs
// -------------------------------------------------
//
// The backup writes the copy's pages one after another, one system call each; a copy of a large
// database is then mostly system calls. This VFS passes everything to the default one, but holds
// writes that follow each other in a buffer of joined_bytes and writes the buffer at once when the
// next write does not follow, when it is full, and before anything that needs the file as written
// (a read, its size, a truncation, a sync, a file control, an unlock, the close). The default VFS
// writes at most 128 KiB in one call, which the buffer stays under.
//
// It also keeps the copy's header in rollback-journal form: a database in WAL mode says so in the
// bytes at 18 and 19 of its first page, which the backup copies; the copy's readers would then
// open a -wal file beside it. They are written as 1 (rollback journal) instead.

constexpr char joined_vfs_name[] = "qx_www-snapshot";
constexpr std::size_t joined_bytes = 64 * 1024;
constexpr sqlite3_int64 header_write_version = 18;  // and the read version at 19
constexpr unsigned char rollback_journal_form = 1;

struct joined_file {
  sqlite3_file base;  // base.pMethods: joined_methods, or nullptr when the open failed
  sqlite3_file* real;
  unsigned char* buffer;  // nullptr: writes go straight through
  std::size_t used;
  sqlite3_int64 start;
};

sqlite3_vfs* default_vfs = nullptr;
sqlite3_vfs joined_vfs;
sqlite3_io_methods joined_methods;

joined_file* joined(sqlite3_file* f) { return reinterpret_cast<joined_file*>(f); }

int flush(joined_file* f) {
  if (f->used == 0) return SQLITE_OK;
  const int rc = f->real->pMethods->xWrite(f->real, f->buffer, static_cast<int>(f->used), f->start);
  f->used = 0;
  return rc;
}

int joined_close(sqlite3_file* file) {
  joined_file* f = joined(file);
  const int flushed = flush(f);
  const int closed = f->real->pMethods->xClose(f->real);
  sqlite3_free(f->buffer);
  f->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int joined_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  joined_file* f = joined(file);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int joined_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  joined_file* f = joined(file);
  const auto n = static_cast<std::size_t>(amount);
  if (f->buffer == nullptr || n > joined_bytes) {
    if (int rc = flush(f)) return rc;
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
  }
  if (f->used > 0 &&
      (offset != f->start + static_cast<sqlite3_int64>(f->used) || f->used + n > joined_bytes)) {
    if (int rc = flush(f)) return rc;
  }
  if (f->used == 0) f->start = offset;
  unsigned char* at = f->buffer + f->used;
  std::memcpy(at, data, n);
  if (offset <= header_write_version && offset + amount > header_write_version + 1) {
    at[header_write_version - offset] = rollback_journal_form;
    at[header_write_version + 1 - offset] = rollback_journal_form;
  }
  f->used += n;
  return SQLITE_OK;
}

int joined_truncate(sqlite3_file* file, sqlite3_int64 size) {
  joined_file* f = joined(file);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int joined_sync(sqlite3_file* file, int flags) {
  joined_file* f = joined(file);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int joined_size(sqlite3_file* file, sqlite3_int64* size) {
  joined_file* f = joined(file);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int joined_lock(sqlite3_file* file, int level) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xLock(real, level);
}

int joined_unlock(sqlite3_file* file, int level) {
  joined_file* f = joined(file);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}

int joined_reserved(sqlite3_file* file, int* out) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xCheckReservedLock(real, out);
}

int joined_control(sqlite3_file* file, int op, void* argument) {
  joined_file* f = joined(file);
  if (int rc = flush(f)) return rc;
  return f->real->pMethods->xFileControl(f->real, op, argument);
}

int joined_sector(sqlite3_file* file) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xSectorSize(real);
}

int joined_characteristics(sqlite3_file* file) {
  sqlite3_file* real = joined(file)->real;
  return real->pMethods->xDeviceCharacteristics(real);
}

// The default VFS's file lies in the same allocation, after ours.
constexpr std::size_t real_offset = (sizeof(joined_file) + 15) / 16 * 16;

int joined_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  joined_file* f = joined(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + real_offset);
  f->buffer = nullptr;
  f->used = 0;
  f->start = 0;
  if (flags & SQLITE_OPEN_MAIN_DB) {
    f->buffer = static_cast<unsigned char*>(sqlite3_malloc64(joined_bytes));
    if (f->buffer == nullptr) return SQLITE_NOMEM;
  }
  const int rc = default_vfs->xOpen(default_vfs, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
    // The default VFS closes what it opened on failure; nothing of ours stays.
    sqlite3_free(f->buffer);
    f->buffer = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  f->base.pMethods = &joined_methods;
  return SQLITE_OK;
}

int register_joined_vfs() {
  static std::once_flag once;
  static int result = SQLITE_OK;
  std::call_once(once, [] {
    default_vfs = sqlite3_vfs_find(nullptr);
    if (default_vfs == nullptr) {
      result = SQLITE_ERROR;
      return;
    }
    joined_vfs = *default_vfs;
    joined_vfs.iVersion = std::min(default_vfs->iVersion, 3);
    joined_vfs.szOsFile = static_cast<int>(real_offset) + default_vfs->szOsFile;
    joined_vfs.pNext = nullptr;
    joined_vfs.zName = joined_vfs_name;
    joined_vfs.xOpen = joined_open;
    // Version 1 of the file methods: no shared memory (the copy is never in WAL mode) and no
    // memory mapping.
    joined_methods = {};
    joined_methods.iVersion = 1;
    joined_methods.xClose = joined_close;
    joined_methods.xRead = joined_read;
    joined_methods.xWrite = joined_write;
    joined_methods.xTruncate = joined_truncate;
    joined_methods.xSync = joined_sync;
    joined_methods.xFileSize = joined_size;
    joined_methods.xLock = joined_lock;
    joined_methods.xUnlock = joined_unlock;
    joined_methods.xCheckReservedLock = joined_reserved;
    joined_methods.xFileControl = joined_control;
    joined_methods.xSectorSize = joined_sector;
    joined_methods.xDeviceCharacteristics = joined_characteristics;
    result = sqlite3_vfs_register(&joined_vfs, 0);
  });
  return result;
}

// --- Connections ------------------------------------------------------------------------------

// A connection closed when its owner ends.
class connection {
 public:
  connection() = default;
  ~connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  sqlite3** out() { return &db_; }
  sqlite3* get() const { return db_; }
  sqlite3* release() { return std::exchange(db_, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

class backup_guard {
 public:
  explicit backup_guard(sqlite3_backup* b) : b_(b) {}
  ~backup_guard() {
    if (b_ != nullptr) sqlite3_backup_finish(b_);
  }
  backup_guard(const backup_guard&) = delete;
  backup_guard& operator=(const backup_guard&) = delete;
  sqlite3_backup* get() const { return b_; }
  int finish() { return sqlite3_backup_finish(std::exchange(b_, nullptr)); }

 private:
  sqlite3_backup* b_;
};

// A name SQLite takes as a plain file name: with URIs allowed, "file:..." would be one.
std::string file_name(const std::string& path) {
  return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

std::string snapshot_folder(const std::string& configured) {
  if (!configured.empty()) return configured;
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// The copy's name, from its making until every connection has it open. The signals that can be
// held are held meanwhile, and the name goes however the scope is left (an exception included),
// so that no signal ends the process with the name left; only a process killed outright
// (SIGKILL) in that moment leaves it, and the next snapshot in that folder removes it
// (remove_stale_snapshots): the name holds the process's id, "qx_www-snapshot-PID-XXXXXX".
constexpr char snapshot_prefix[] = "qx_www-snapshot-";

class named_copy {
 public:
  // The name is formed first: nothing after the signals are held can throw.
  explicit named_copy(const std::string& folder)
      : name_(folder + "/" + snapshot_prefix + std::to_string(::getpid()) + "-XXXXXX") {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &held_);
    descriptor_ = ::mkstemp(name_.data());
  }
  ~named_copy() {
    const int saved = errno;
    if (descriptor_ >= 0) {
      ::close(descriptor_);
      ::unlink(name_.c_str());
    }
    pthread_sigmask(SIG_SETMASK, &held_, nullptr);
    errno = saved;
  }
  named_copy(const named_copy&) = delete;
  named_copy& operator=(const named_copy&) = delete;
  int descriptor() const { return descriptor_; }
  const std::string& name() const { return name_; }

 private:
  sigset_t held_;
  std::string name_;
  int descriptor_ = -1;
};

// Removes the copies that processes killed while naming them left in folder: names of the form
// above whose process is gone.
void remove_stale_snapshots(const std::string& folder) {
  // Closed however the walk ends, a memory shortage included.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  const std::size_t prefix = sizeof snapshot_prefix - 1;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, prefix) != snapshot_prefix) continue;
    const std::size_t dash = name.find('-', prefix);
    if (dash == std::string_view::npos || dash == prefix || name.size() != dash + 7 ||
        name.find_first_not_of("0123456789", prefix) != dash) {
      continue;
    }
    const long pid = std::strtol(entry->d_name + prefix, nullptr, 10);
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink((folder + "/" + entry->d_name).c_str());
    }
  }
}

int exec(sqlite3* db, const char* sql, error* err, const char* what) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(err, status_io_error, what + sqlite_failure(db, rc));
  return status_ok;
}

// A database in WAL mode says so at bytes 18 and 19 of its header (2 and 2); what was committed
// since its last checkpoint lies in NAME-wal. Without that file the database file holds it all, and
// a reader would make NAME-wal and NAME-shm beside it only to read it: the copy then reads it as
// immutable (no locks, no other files), and afterwards makes sure that no -wal appeared and that
// the file is as it was; otherwise it copies again as a reader of a live database.
struct quiet_state {
  bool quiet = false;
  struct stat info {};
};

constexpr std::size_t journal_form_at = 18;
constexpr unsigned char wal_form = 2;

bool wal_log_exists(const std::string& path) {
  struct stat info;
  return ::stat((path + "-wal").c_str(), &info) == 0 || errno != ENOENT;
}

quiet_state quiet_wal_database(const std::string& path) {
  quiet_state q;
  unique_descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  unsigned char head[journal_form_at + 2];
  if (fd.get() < 0 || ::fstat(fd.get(), &q.info) != 0 || !S_ISREG(q.info.st_mode) ||
      ::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    return q;
  }
  q.quiet = head[journal_form_at] == wal_form && head[journal_form_at + 1] == wal_form &&
            !wal_log_exists(path);
  return q;
}

bool still_quiet(const std::string& path, const quiet_state& before) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && info.st_size == before.info.st_size &&
         info.st_mtim.tv_sec == before.info.st_mtim.tv_sec &&
         info.st_mtim.tv_nsec == before.info.st_mtim.tv_nsec && !wal_log_exists(path);
}

// The URI of a file read as immutable: its path with the characters a URI gives meaning to
// written as %XX.
std::string immutable_uri(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += digits[c >> 4];
      uri += digits[c & 15];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::string sqlite_failure(sqlite3* db, int code) {
  if ((code & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
  if (db != nullptr && sqlite3_errcode(db) == code) return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

sqlite_snapshot::~sqlite_snapshot() {
  for (sqlite3* db : readers_) sqlite3_close_v2(db);
}

int sqlite_snapshot::take(const std::string& path, const snapshot_settings& settings,
                          std::unique_ptr<sqlite_snapshot>* out, error* err) {
  if (int rc = register_joined_vfs()) {
    return fail(err, status_io_error,
                "cannot set up the snapshot's VFS: " + sqlite_failure(nullptr, rc));
  }
  quiet_state quiet = quiet_wal_database(path);
  for (;;) {
    std::unique_ptr<sqlite_snapshot> snapshot;
    if (int s = copy(path, quiet.quiet, settings, &snapshot, err)) return s;
    if (quiet.quiet && !still_quiet(path, quiet)) {
      // The board wrote meanwhile: copied again as a live database.
      quiet.quiet = false;
      continue;
    }
    *out = std::move(snapshot);
    return status_ok;
  }
}

int sqlite_snapshot::copy(const std::string& path, bool immutable,
                          const snapshot_settings& settings, std::unique_ptr<sqlite_snapshot>* out,
                          error* err) {
  connection source;
  int rc = immutable ? sqlite3_open_v2(immutable_uri(path).c_str(), source.out(),
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                     : sqlite3_open_v2(file_name(path).c_str(), source.out(), SQLITE_OPEN_READONLY,
                                       nullptr);
  if (rc != SQLITE_OK) {
    return fail(err, status_io_error,
                "cannot open the database: " + sqlite_failure(source.get(), rc));
  }

  // The copy: made under a fresh name, opened by every connection, then unlinked.
  const std::string folder = snapshot_folder(settings.folder);
  remove_stale_snapshots(folder);
  connection copy;
  std::vector<std::unique_ptr<connection>> readers;
  {
    named_copy named(folder);
    if (named.descriptor() < 0) {
      return fail(err, status_io_error,
                  "cannot make a snapshot in " + folder + ": " + std::strerror(errno));
    }
    const std::string& name = named.name();
    rc = sqlite3_open_v2(name.c_str(), copy.out(), SQLITE_OPEN_READWRITE, joined_vfs_name);
    const std::size_t wanted = std::max<std::size_t>(1, settings.readers);
    readers.reserve(wanted);
    for (std::size_t i = 0; rc == SQLITE_OK && i < wanted; ++i) {
      readers.push_back(std::make_unique<connection>());
      rc = sqlite3_open_v2(name.c_str(), readers.back()->out(), SQLITE_OPEN_READONLY, nullptr);
    }
  }
  if (rc != SQLITE_OK) {
    return fail(err, status_io_error,
                "cannot make a snapshot in " + folder + ": " + sqlite_failure(nullptr, rc));
  }
  if (int s = exec(copy.get(),
                   "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-2048", err,
                   "cannot make a snapshot: ")) {
    return s;
  }

  backup_guard backup(sqlite3_backup_init(copy.get(), "main", source.get(), "main"));
  if (backup.get() == nullptr) {
    return fail(
        err, status_io_error,
        "cannot copy the database: " + sqlite_failure(copy.get(), sqlite3_errcode(copy.get())));
  }
  auto snapshot = std::unique_ptr<sqlite_snapshot>(new sqlite_snapshot());
  int step = std::max(1, settings.step);
  int copied_before = 0;
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    rc = sqlite3_backup_step(backup.get(), step);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - began);
      if (waited.count() > settings.locked_limit_ms) {
        return fail(err, status_io_error,
                    "the database stayed locked for " +
                        std::to_string(settings.locked_limit_ms / 1000) + " seconds");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
      return fail(err, status_io_error,
                  "cannot copy the database: " + sqlite_failure(copy.get(), rc));
    }
    if (rc == SQLITE_DONE) break;
    // A step that went on copies `step` pages more; one that began again copied fewer in all.
    const int copied =
        sqlite3_backup_pagecount(backup.get()) - sqlite3_backup_remaining(backup.get());
    if (copied_before > 0 && copied != copied_before + step) {
      ++snapshot->restarts_;
      step = step <= INT_MAX / 2 ? step * 2 : INT_MAX;
    }
    copied_before = copied;
  }
  rc = backup.finish();
  if (rc != SQLITE_OK) {
    return fail(err, status_io_error,
                "cannot copy the database: " + sqlite_failure(copy.get(), rc));
  }
  // The live database is let go at once; the copy's last pages are written by the close.
  sqlite3_close_v2(source.release());
  rc = sqlite3_close_v2(copy.release());
  if (rc != SQLITE_OK) {
    return fail(err, status_io_error, "cannot write the snapshot: " + sqlite_failure(nullptr, rc));
  }
  // Room first, so that no connection is let go of while the list that keeps it cannot take it.
  snapshot->readers_.reserve(readers.size());
  for (auto& reader : readers) {
    if (int s = exec(reader->get(), "PRAGMA query_only=1", err, "cannot read the snapshot: ")) {
      return s;
    }
    snapshot->readers_.push_back(reader->release());
  }
  *out = std::move(snapshot);
  return status_ok;
}

}  // namespace btrieve
