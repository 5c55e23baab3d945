// A board writing the SQLite form of its galfilf.dat while qx_www reads it: inserts file records
// of the library NEW, named N0000001.ZIP on, BATCH of them a transaction, from a connection of
// its own, until SIGTERM; then prints how many it committed and the longest any commit waited
// (from BEGIN to the end of COMMIT), in microseconds: "COMMITTED WAITED".
//
//   sqlite_board DB BATCH READY
//
// READY is made once three transactions are committed. Exit codes: 0 ended by SIGTERM, 1 the
// database could not be written.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/catalogue.h"

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DB BATCH READY\n", argv[0]);
    return 2;
  }
  struct sigaction action = {};
  action.sa_handler = stop;
  sigaction(SIGTERM, &action, nullptr);
  const int batch = std::atoi(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO data_t(data, key_0, key_1) VALUES(?1, ?2, ?3)", -1,
                         &insert, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  long committed = 0;
  long longest = 0;
  int transactions = 0;
  while (!stopping) {
    const auto began = std::chrono::steady_clock::now();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
    for (int i = 0; i < batch; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "N%07ld.ZIP", committed + i + 1);
      test_support::file_spec f;
      f.library = "NEW";
      f.name = name;
      f.description = "Uploaded while the site was made\r";
      const auto record = test_support::file_record_bytes(f);
      sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, name, -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 3, record.data(), 22, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
      }
      sqlite3_reset(insert);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      return 1;
    }
    const long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - began)
                                              .count());
    if (waited > longest) longest = waited;
    committed += batch;
    if (++transactions == 3) {
      if (FILE* ready = std::fopen(argv[3], "w")) std::fclose(ready);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::printf("%ld %ld\n", committed, longest);
  return 0;
}
