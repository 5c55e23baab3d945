// The SQLite form of a Btrieve file read by the engine: the same definition and the same records
// along every key path as the Btrieve file it was converted from (schema versions 2 and 3, keys of
// every kind the engine orders, with and without collating sequences); a snapshot that leaves no
// file behind and stays one state of a database written meanwhile; and damaged or foreign
// databases refused with a status and a reason, never a crash.
#include "btrieve/sqlite_source.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/key_index.h"
#include "btrieve/key_order.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sqlite_form.h"

namespace btrieve {
namespace {

namespace fs = std::filesystem;
using testing::engine_client;
using testing::key;
using testing::segment;

// Upper-casing weights, and a table that sorts the digits after the letters.
acs_table upper_acs() {
  acs_table t;
  t.name = "UPPER";
  for (int i = 0; i < 256; ++i) t.weights[i] = static_cast<std::uint8_t>(std::toupper(i));
  return t;
}
acs_table digits_last_acs() {
  acs_table t;
  t.name = "DIGLAST";
  for (int i = 0; i < 256; ++i) {
    t.weights[i] = static_cast<std::uint8_t>(i >= '0' && i <= '9' ? 200 + (i - '0') : i);
  }
  return t;
}

// A small deterministic source of values, with many equal ones.
struct values {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

// Records of 60 bytes (variable files: a tail of 0 to 40 more): a name (zstring, 10) at 1, a
// 2-byte integer at 11, a 4-byte unsigned at 13, a 4-byte float at 17, an lstring (8) at 21, a
// date at 29, a string (6) at 33 that is often all 0x20 (the null value of key 4).
std::vector<std::uint8_t> make_record(values& v, bool variable) {
  static const char* const names[] = {"alpha",  "Beta",   "gamma", "ALPHA",
                                      "delta9", "delta1", "",      "Zed"};
  std::vector<std::uint8_t> r(60, 0);
  const char* name = names[v.next() % 8];
  std::memcpy(r.data(), name, std::strlen(name));
  put_u16(r.data() + 10, static_cast<std::uint16_t>(static_cast<std::int16_t>(v.next() % 41) - 20));
  put_u32(r.data() + 12, v.next() % 1000);
  const float f = static_cast<float>(static_cast<int>(v.next() % 200) - 100) / 8.0f;
  std::memcpy(r.data() + 16, &f, 4);
  const std::uint8_t l = static_cast<std::uint8_t>(v.next() % 8);
  r[20] = l;
  for (int i = 0; i < l; ++i)
    r[21 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + v.next() % 3);
  r[28] = static_cast<std::uint8_t>(1 + v.next() % 28);
  r[29] = static_cast<std::uint8_t>(1 + v.next() % 12);
  put_u16(r.data() + 30, static_cast<std::uint16_t>(1990 + v.next() % 20));
  std::memset(r.data() + 32, ' ', 6);
  if (v.next() % 3 != 0) r[32 + v.next() % 6] = static_cast<std::uint8_t>('A' + v.next() % 26);
  put_u32(r.data() + 40, v.state);  // tells records apart
  if (variable) r.resize(60 + v.next() % 41, 0x5A);
  return r;
}

struct form_case {
  const char* name;
  int version;  // of the SQLite form
  bool variable;
  file_definition (*definition)();
};

file_definition definition_with(std::vector<key_definition> keys, std::vector<acs_table> acs = {}) {
  file_definition d;
  d.version = 6;
  d.page_size = 1024;
  d.record_length = 60;
  d.keys = std::move(keys);
  d.acs = std::move(acs);
  return d;
}

// Case-blind zstring keys as a board's catalogue has them: duplicates, and a segmented key.
file_definition catalogue_keys() {
  return definition_with(
      {key({segment(1, 10, type_zstring, flag_duplicates | flag_numbered_acs)}),
       key({segment(33, 6, type_string, flag_duplicates | flag_segmented | flag_numbered_acs),
            segment(1, 10, type_zstring, flag_duplicates | flag_numbered_acs)})});
}
// Every type the engine orders, descending and null keys among them.
file_definition typed_keys() {
  return definition_with({
      key({segment(11, 2, type_integer, flag_duplicates)}),
      key({segment(13, 4, type_unsigned_binary, flag_duplicates | flag_descending)}),
      key({segment(17, 4, type_float, flag_duplicates | flag_modifiable)}),
      key({segment(21, 8, type_lstring, flag_duplicates)}),
      key({segment(33, 6, type_string, flag_duplicates | flag_null_all, -1, ' ')}),
      key({segment(29, 4, type_date, flag_duplicates | flag_segmented),
           segment(41, 4, type_integer, flag_duplicates)}),
      key({segment(41, 4, type_unsigned_binary, 0)}),
  });
}
// One collating sequence for the file (the form of version 2 holds no more).
file_definition one_acs() {
  return definition_with({key({segment(1, 10, type_zstring, flag_duplicates | flag_alternate, 0)}),
                          key({segment(41, 4, type_unsigned_binary, 0)})},
                         {upper_acs()});
}
// A sequence per key (numbered), as only version 3 holds them.
file_definition numbered_acs() {
  return definition_with(
      {key({segment(1, 10, type_zstring, flag_duplicates | flag_alternate | flag_numbered_acs, 0)}),
       key({segment(1, 10, type_zstring, flag_duplicates | flag_alternate | flag_numbered_acs, 1),
            segment(41, 4, type_integer, flag_duplicates)})},
      {upper_acs(), digits_last_acs()});
}

const form_case form_cases[] = {
    {"catalogue_keys_v3", 3, false, catalogue_keys},
    {"catalogue_keys_v2", 2, false, catalogue_keys},
    {"typed_keys_v3", 3, false, typed_keys},
    {"typed_keys_v2_variable", 2, true, typed_keys},
    {"one_acs_v2", 2, false, one_acs},
    {"one_acs_v3", 3, false, one_acs},
    {"numbered_acs_v3", 3, false, numbered_acs},
};

// A fixture in both forms: the Btrieve file and its SQLite form, the records in the same order.
struct both_forms {
  std::string dat;
  std::string db;
  file_definition definition;
  std::vector<std::vector<std::uint8_t>> records;
};

both_forms write_both(const form_case& c, std::size_t count = 300) {
  both_forms b;
  b.definition = c.definition();
  b.definition.variable = c.variable;
  testing::fixture fx;
  fx.definition = b.definition;
  values v{7};
  for (std::size_t i = 0; i < count; ++i) {
    b.records.push_back(make_record(v, c.variable));
    fx.records.push_back({b.records.back(), false});
  }
  // The duplicate chains of the Btrieve file link the records of equal values as the engine
  // compares them (case-blind, through the collating sequence), in write order; a record whose
  // key is null is on no chain.
  fx.chains.resize(b.definition.keys.size());
  for (std::size_t k = 0; k < b.definition.keys.size(); ++k) {
    const key_definition& kd = b.definition.keys[k];
    std::map<std::vector<std::uint8_t>, std::size_t> chain_of;
    std::vector<std::uint8_t> value(kd.length());
    for (std::size_t r = 0; r < count; ++r) {
      extract_key(kd, b.records[r].data(), value.data());
      if (is_null_key(kd, value.data())) continue;
      std::vector<std::uint8_t> sortable(sortable_width(kd));
      make_sortable(kd, b.definition.acs, value.data(), sortable.data());
      auto [it, added] = chain_of.emplace(sortable, fx.chains[k].size());
      if (added) fx.chains[k].emplace_back();
      fx.chains[k][it->second].push_back(static_cast<int>(r));
    }
  }
  b.dat = test_support::test_scratch() / (std::string(c.name) + ".dat");
  b.db = test_support::test_scratch() / (std::string(c.name) + ".db");
  EXPECT_TRUE(testing::write_fixture(b.dat, fx));
  test_support::sqlite_form_options options;
  options.version = c.version;
  EXPECT_EQ(test_support::write_sqlite_form(b.db, b.definition, b.records, options), "");
  return b;
}

// The records an engine gives along a walk: Get First then Get Next, or Get Last then Get
// Previous, or Step First then Step Next.
std::vector<std::vector<std::uint8_t>> walk(const std::string& path, int first, int next,
                                            int key_number,
                                            read_ahead_mode ahead = read_ahead_mode::automatic) {
  engine e(page_access::streamed, ahead);
  engine_client c(e);
  EXPECT_EQ(c.open(path), 0) << e.last_error().reason;
  std::vector<std::vector<std::uint8_t>> out;
  for (int s = c.call(first, key_number); s != status_end_of_file; s = c.call(next, key_number)) {
    EXPECT_EQ(s, 0) << path << ": " << e.last_error().reason;
    if (s != 0) break;
    out.push_back(c.record);
  }
  return out;
}

// Two lists of records alike; otherwise where they first differ (records are not printed).
::testing::AssertionResult same(const std::vector<std::vector<std::uint8_t>>& a,
                                const std::vector<std::vector<std::uint8_t>>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return ::testing::AssertionFailure() << "record " << i << " differs";
  }
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " records against " << b.size();
  }
  return ::testing::AssertionSuccess();
}

class both : public ::testing::TestWithParam<form_case> {};

TEST_P(both, forms_hold_the_same_definition) {
  const both_forms b = write_both(GetParam());
  error err;
  auto dat = file::open(b.dat, &err);
  ASSERT_TRUE(dat) << err.reason;
  auto db = sqlite_source::open(b.db, &err);
  ASSERT_TRUE(db) << err.reason;
  const file_definition& x = dat->definition();
  const file_definition& y = db->definition();
  EXPECT_EQ(db->schema_version(), GetParam().version);
  EXPECT_EQ(y.record_length, x.record_length);
  EXPECT_EQ(y.page_size, x.page_size);
  EXPECT_EQ(y.variable, x.variable);
  EXPECT_EQ(y.record_count, x.record_count);
  ASSERT_EQ(y.keys.size(), x.keys.size());
  for (std::size_t k = 0; k < x.keys.size(); ++k) {
    ASSERT_EQ(y.keys[k].segments.size(), x.keys[k].segments.size()) << "key " << k;
    for (std::size_t s = 0; s < x.keys[k].segments.size(); ++s) {
      const segment_definition& a = x.keys[k].segments[s];
      const segment_definition& b2 = y.keys[k].segments[s];
      const std::string where = "key " + std::to_string(k) + " segment " + std::to_string(s);
      EXPECT_EQ(b2.position, a.position) << where;
      EXPECT_EQ(b2.length, a.length) << where;
      EXPECT_EQ(b2.flags, a.flags) << where;
      EXPECT_EQ(b2.type, a.type) << where;
      EXPECT_EQ(b2.null_value, a.null_value) << where;
      ASSERT_EQ(b2.acs >= 0, a.acs >= 0) << where;
      if (a.acs >= 0) {
        EXPECT_EQ(y.acs[b2.acs].weights, x.acs[a.acs].weights) << where;
        EXPECT_EQ(y.acs[b2.acs].name, x.acs[a.acs].name) << where;
      }
    }
  }
}

TEST_P(both, every_walk_gives_the_same_records) {
  const both_forms b = write_both(GetParam());
  // Physical order: the records as written, ids in that order.
  EXPECT_TRUE(same(walk(b.db, op_step_first, op_step_next, 0), b.records));
  EXPECT_TRUE(same(walk(b.db, op_step_last, op_step_previous, 0),
                   std::vector<std::vector<std::uint8_t>>(b.records.rbegin(), b.records.rend())));
  for (int k = 0; k < static_cast<int>(b.definition.keys.size()); ++k) {
    const auto forward = walk(b.dat, op_get_first, op_get_next, k);
    EXPECT_FALSE(forward.empty()) << "key " << k;
    EXPECT_TRUE(same(walk(b.db, op_get_first, op_get_next, k), forward)) << "key " << k;
    EXPECT_TRUE(same(walk(b.db, op_get_last, op_get_previous, k),
                     walk(b.dat, op_get_last, op_get_previous, k)))
        << "key " << k;
  }
}

// The SQLite form reads the records of a walk along a key ahead on threads of its own: with the
// read-ahead on from the first step, and off, the walks give the same records.
TEST_P(both, walks_read_ahead_or_not_give_the_same_records) {
  const both_forms b = write_both(GetParam());
  for (int k = 0; k < static_cast<int>(b.definition.keys.size()); ++k) {
    const auto expected = walk(b.dat, op_get_first, op_get_next, k, read_ahead_mode::off);
    EXPECT_TRUE(same(walk(b.db, op_get_first, op_get_next, k, read_ahead_mode::always), expected))
        << "key " << k;
    EXPECT_TRUE(same(walk(b.db, op_get_first, op_get_next, k, read_ahead_mode::off), expected))
        << "key " << k;
  }
}

TEST_P(both, keyed_reads_find_the_same_records) {
  const both_forms b = write_both(GetParam());
  engine e;
  engine_client dat(e), db(e);
  ASSERT_EQ(dat.open(b.dat), 0);
  ASSERT_EQ(db.open(b.db), 0) << e.last_error().reason;
  for (int k = 0; k < static_cast<int>(b.definition.keys.size()); ++k) {
    const key_definition& key_def = b.definition.keys[k];
    std::vector<std::uint8_t> value(key_def.length());
    for (std::size_t i = 0; i < b.records.size(); i += 37) {
      extract_key(key_def, b.records[i].data(), value.data());
      for (int op : {op_get_equal, op_get_greater, op_get_greater_or_equal, op_get_less,
                     op_get_less_or_equal}) {
        dat.set_key(value.data(), value.size());
        db.set_key(value.data(), value.size());
        const int s = dat.call(op, k);
        EXPECT_EQ(db.call(op, k), s) << "key " << k << " op " << op << " record " << i;
        if (s == 0) {
          EXPECT_TRUE(db.record == dat.record) << "key " << k << " op " << op << " record " << i;
          // Position, then Get Direct along the same key, then Get Next: the walk goes on.
          const std::uint32_t position = db.position();
          EXPECT_EQ(db.direct(position, k), 0);
          EXPECT_TRUE(db.record == dat.record);
          EXPECT_EQ(db.call(op_get_next, k), dat.call(op_get_next, k));
          EXPECT_TRUE(db.record == dat.record);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(kinds, both, ::testing::ValuesIn(form_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Positions --------------------------------------------------------------------------------

// The ids of a database whose rows were deleted here and there.
std::string database_with_gaps(std::vector<std::int64_t>* ids) {
  const both_forms b = write_both(form_cases[0], 20);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(b.db.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "DELETE FROM data_t WHERE id % 3 = 0 OR id = 1", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  for (std::int64_t id = 1; id <= 20; ++id) {
    if (id % 3 != 0 && id != 1) ids->push_back(id);
  }
  return b.db;
}

TEST(sqlite_positions, are_the_row_ids) {
  std::vector<std::int64_t> ids;
  const std::string path = database_with_gaps(&ids);
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(path), 0) << e.last_error().reason;
  std::vector<std::int64_t> stepped;
  for (int s = c.call(op_step_first, 0); s == 0; s = c.call(op_step_next, 0)) {
    stepped.push_back(c.position());
  }
  EXPECT_EQ(stepped, ids);
  // Get Direct by id, and an id that names no record.
  EXPECT_EQ(c.direct(static_cast<std::uint32_t>(ids[3]), 0), 0);
  EXPECT_EQ(c.position(), static_cast<std::uint32_t>(ids[3]));
  EXPECT_EQ(c.direct(3, 0), status_invalid_address);
  EXPECT_EQ(c.direct(999, -1), status_invalid_address);
  // Statistics: the record count and the definition's keys.
  EXPECT_EQ(c.call(op_stat, 0), 0);
  EXPECT_EQ(get_u32(c.record.data() + stat_record_count), ids.size());
  EXPECT_EQ(get_u16(c.record.data() + stat_key_count), 2u);
}

// --- Snapshots --------------------------------------------------------------------------------

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = std::filesystem::path(test_support::test_scratch().path()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(sqlite_snapshot, leaves_no_file_and_writes_nothing_beside_the_database) {
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    const fs::path board = fresh_folder(std::string("board_") + mode);
    const fs::path temporary = fresh_folder(std::string("temporary_") + mode);
    test_support::sqlite_form_options options;
    options.journal_mode = mode;
    const std::string db = (board / "GALFILF.DB").string();
    ASSERT_EQ(test_support::write_sqlite_form(db, catalogue_keys(),
                                              {std::vector<std::uint8_t>(60, 'x')}, options),
              "");
    const auto before = names_in(board);
    error err;
    auto source = sqlite_source::open(db, &err, {temporary.string()});
    ASSERT_TRUE(source) << err.reason;
    // Open, the copy has no name; read, it makes no -wal or -shm file.
    EXPECT_TRUE(names_in(temporary).empty());
    std::vector<std::uint8_t> record;
    EXPECT_EQ(source->read_record(1, &record, &err), 0) << err.reason;
    EXPECT_TRUE(names_in(temporary).empty());
    EXPECT_EQ(names_in(board), before);
    source.reset();
    EXPECT_TRUE(names_in(temporary).empty());
  }
}

// A copy left under its name by a process killed outright while naming it is removed by the next
// snapshot in that folder; one of a process still running is left alone.
TEST(sqlite_snapshot, removes_the_copies_of_processes_that_are_gone) {
  const both_forms b = write_both(form_cases[0], 5);
  const fs::path temporary = fresh_folder("stale");
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string stale = "qx_www-snapshot-" + std::to_string(gone) + "-AbC123";
  const std::string live = "qx_www-snapshot-" + std::to_string(getppid()) + "-XyZ789";
  const std::string other = "qx_www-snapshot-notapid";
  for (const std::string& name : {stale, live, other}) std::ofstream(temporary / name) << "x";
  error err;
  auto source = sqlite_source::open(b.db, &err, {temporary.string()});
  ASSERT_TRUE(source) << err.reason;
  EXPECT_EQ(names_in(temporary), (std::set<std::string>{live, other}));
}

TEST(sqlite_snapshot, a_folder_that_cannot_take_it_is_a_defined_failure) {
  const both_forms b = write_both(form_cases[0], 5);
  error err;
  auto source = sqlite_source::open(b.db, &err, {test_support::test_scratch() / "missing"});
  EXPECT_FALSE(source);
  EXPECT_EQ(err.status, status_io_error);
  EXPECT_NE(err.reason.find("cannot make a snapshot in"), std::string::npos) << err.reason;
}

// A board that inserts records while the snapshot is taken, in batches of `batch` records a
// transaction: every snapshot holds whole batches only, its copy began again when the board wrote
// between two steps, and no commit of the board waited for the copy as long as a second.
TEST(sqlite_snapshot, of_a_database_being_written_is_one_state_of_it) {
  constexpr int batch = 5;
  constexpr std::size_t initial = 20000;  // about 400 pages of 4096 bytes
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    const fs::path board = fresh_folder(std::string("written_") + mode);
    const std::string db = (board / "GALFILF.DB").string();
    test_support::sqlite_form_options options;
    options.journal_mode = mode;
    // Key 0 a name (its column nullable), key 1 the record's serial number, unique.
    const file_definition keys =
        definition_with({key({segment(1, 10, type_zstring, flag_duplicates)}),
                         key({segment(41, 4, type_unsigned_binary, 0)})});
    std::vector<std::vector<std::uint8_t>> records;
    values v{11};
    for (std::size_t i = 0; i < initial; ++i) {
      records.push_back(make_record(v, false));
      put_u32(records.back().data() + 40, static_cast<std::uint32_t>(i));
    }
    ASSERT_EQ(test_support::write_sqlite_form(db, keys, records, options), "");

    std::atomic<bool> stop{false};
    std::atomic<long> longest_wait_us{0};
    std::atomic<int> commits{0};
    std::thread board_writer([&] {
      sqlite3* w = nullptr;
      sqlite3_open(db.c_str(), &w);
      sqlite3_busy_timeout(w, 5000);
      // Commits as quick as the board's can be, so that many fall between the copy's steps.
      sqlite3_exec(w, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(w, "INSERT INTO data_t(data, key_1) VALUES(?1, ?2)", -1, &insert, nullptr);
      values wv{99};
      std::int64_t serial = 1000000;
      while (!stop.load()) {
        const auto began = std::chrono::steady_clock::now();
        sqlite3_exec(w, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < batch; ++i) {
          auto r = make_record(wv, false);
          put_u32(r.data() + 40, static_cast<std::uint32_t>(serial));
          sqlite3_bind_blob(insert, 1, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
          sqlite3_bind_int64(insert, 2, serial++);
          sqlite3_step(insert);
          sqlite3_reset(insert);
        }
        const int rc = sqlite3_exec(w, "COMMIT", nullptr, nullptr, nullptr);
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - began)
                                .count();
        if (rc == SQLITE_OK) ++commits;
        if (waited > longest_wait_us.load()) longest_wait_us.store(waited);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      sqlite3_finalize(insert);
      sqlite3_close(w);
    });
    while (commits.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int restarts = 0;
    for (int round = 0; round < 6; ++round) {
      // A step of one page: the board commits between steps, and the copy begins again.
      snapshot_settings settings;
      settings.folder = board.string();
      settings.step = 1;
      std::unique_ptr<sqlite_snapshot> snapshot;
      error err;
      ASSERT_EQ(sqlite_snapshot::take(db, settings, &snapshot, &err), 0) << err.reason;
      restarts += snapshot->restarts();
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(
          sqlite3_prepare_v2(snapshot->reader(0), "SELECT count(*), min(id), max(id) FROM data_t",
                             -1, &s, nullptr),
          SQLITE_OK);
      ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
      const std::int64_t count = sqlite3_column_int64(s, 0);
      EXPECT_EQ((count - static_cast<std::int64_t>(initial)) % batch, 0) << "count " << count;
      EXPECT_EQ(sqlite3_column_int64(s, 1), 1);
      EXPECT_EQ(sqlite3_column_int64(s, 2), count);
      sqlite3_finalize(s);
      ASSERT_EQ(sqlite3_prepare_v2(snapshot->reader(0), "PRAGMA integrity_check", -1, &s, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
      sqlite3_finalize(s);
    }
    stop.store(true);
    board_writer.join();
    EXPECT_GT(restarts, 0);
    EXPECT_LT(longest_wait_us.load(), 1000000) << "a commit of the board waited that long";
    // Only the board's own files beside the database.
    for (const auto& name : names_in(board)) {
      EXPECT_EQ(name.rfind("GALFILF.DB", 0), 0u) << name;
    }
  }
}

// --- Damaged and foreign databases ------------------------------------------------------------

struct damage {
  const char* name;
  const char* sql;     // applied to a valid database of catalogue_keys, schema version 3
  int status;          // of the open, or of the first walk when the open succeeds
  const char* reason;  // a part of the reason
};

const damage damages[] = {
    {"no_metadata", "DROP TABLE metadata_t", status_not_btrieve, "no such table: metadata_t"},
    {"no_keys", "DROP TABLE keys_t", status_not_btrieve, "no such table: keys_t"},
    {"no_data", "DROP TABLE data_t", status_not_btrieve, "no such table: data_t"},
    {"version_4", "UPDATE metadata_t SET version = 4", status_not_btrieve, "schema version 4"},
    {"version_1", "UPDATE metadata_t SET version = 1", status_not_btrieve, "schema version 1"},
    {"version_text", "UPDATE metadata_t SET version = 'three'", status_not_btrieve,
     "version is TEXT"},
    {"two_rows", "INSERT INTO metadata_t SELECT * FROM metadata_t", status_not_btrieve,
     "more than one row"},
    {"no_row", "DELETE FROM metadata_t", status_not_btrieve, "no row"},
    {"record_length_0", "UPDATE metadata_t SET record_length = 0", status_not_btrieve,
     "record_length is 0"},
    {"version_2_columns_missing", "UPDATE metadata_t SET version = 2", status_not_btrieve,
     "no such column: acs_name"},
    {"segment_gap", "UPDATE keys_t SET segment = 2 WHERE number = 1 AND segment = 1",
     status_not_btrieve, "does not follow"},
    {"key_gap", "UPDATE keys_t SET number = 3 WHERE number = 1", status_not_btrieve,
     "does not follow"},
    {"unknown_type", "UPDATE keys_t SET data_type = 12 WHERE number = 0", status_not_btrieve,
     "data type 12"},
    {"outside_the_record", "UPDATE keys_t SET offset = 55 WHERE number = 0", status_io_error,
     "lies outside"},
    {"acs_missing", "UPDATE keys_t SET attributes = attributes | 32 WHERE number = 0",
     status_invalid_acs, "collating sequence the database lacks"},
    {"acs_cut", "UPDATE keys_t SET acs = x'0102' WHERE number = 0", status_not_btrieve,
     "not a BLOB of 256"},
    {"record_shorter", "UPDATE data_t SET data = substr(data, 1, 50) WHERE id = 5", status_io_error,
     "record 5 is 50 bytes long, not the record length 60"},
    {"record_longer", "UPDATE data_t SET data = randomblob(61) WHERE id = 7", status_io_error,
     "record 7 is 61 bytes long"},
    {"data_text", "UPDATE data_t SET data = 'abc' WHERE id = 3", status_io_error,
     "data is TEXT, not a BLOB"},
    {"id_negative", "UPDATE data_t SET id = -5 WHERE id = 9", status_io_error,
     "outside the positions"},
    {"id_too_large", "UPDATE data_t SET id = 4294967296 WHERE id = 9", status_io_error,
     "outside the positions"},
};

// Opens a database and walks key 1 and the records: the first status that is not 0.
int open_and_walk(const std::string& path, error* err) {
  auto source = open_record_source(path, err, page_access::streamed);
  if (!source) return err->status;
  std::unique_ptr<key_index> index;
  for (int k = 0; k < static_cast<int>(source->definition().keys.size()); ++k) {
    if (int s = key_index::build(*source, k, &index, err)) return s;
  }
  return source->for_each_record([](const std::uint8_t*, std::size_t) { return true; }, err);
}

class damaged : public ::testing::TestWithParam<damage> {};

TEST_P(damaged, is_refused_with_its_status_and_reason) {
  const damage& d = GetParam();
  const both_forms b = write_both(form_cases[0], 20);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(b.db.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "DROP TRIGGER non_modifiable", nullptr, nullptr, nullptr);
  ASSERT_EQ(sqlite3_exec(db, d.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  error err;
  EXPECT_EQ(open_and_walk(b.db, &err), d.status) << err.reason;
  EXPECT_NE(err.reason.find(d.reason), std::string::npos) << err.reason;
}

INSTANTIATE_TEST_SUITE_P(cases, damaged, ::testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

// A record of another length far along a key path: the first walk, which builds the key index
// from every record, stops with its status; no walk read ahead ever reaches it.
TEST(sqlite_damaged, a_record_of_another_length_stops_the_first_walk) {
  const both_forms b = write_both(form_cases[0], 2000);
  engine e(page_access::streamed, read_ahead_mode::always);
  engine_client c(e);
  ASSERT_EQ(c.open(b.db), 0);
  // The record at rank 1500 of key 1 is made too short once the index is built.
  ASSERT_EQ(c.call(op_get_first, 1), 0);
  std::vector<std::uint32_t> positions;
  for (int s = 0; s == 0; s = c.call(op_get_next, 1)) positions.push_back(c.position());
  ASSERT_EQ(positions.size(), 2000u);
  // A second engine on a copy whose record is short: its walk fails at that rank.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(b.db.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "DROP TRIGGER non_modifiable", nullptr, nullptr, nullptr);
  const std::string sql =
      "UPDATE data_t SET data = substr(data, 1, 30) WHERE id = " + std::to_string(positions[1500]);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The key index reads every record: the walk never begins.
  engine e2(page_access::streamed, read_ahead_mode::always);
  engine_client c2(e2);
  ASSERT_EQ(c2.open(b.db), 0);
  EXPECT_EQ(c2.call(op_get_first, 1), status_io_error);
  EXPECT_NE(e2.last_error().reason.find("is 30 bytes long"), std::string::npos)
      << e2.last_error().reason;
}

TEST(sqlite_damaged, an_empty_data_table_is_an_empty_file) {
  const both_forms b = write_both(form_cases[0], 20);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(b.db.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM data_t", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  error err;
  EXPECT_EQ(open_and_walk(b.db, &err), 0) << err.reason;
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(b.db), 0);
  EXPECT_EQ(c.call(op_get_first, 1), status_end_of_file);
  EXPECT_EQ(c.call(op_step_first, 0), status_end_of_file);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every outcome of a database cut short or with a byte changed is defined: the records read whole
// as they were (what was cut or changed was not needed), or a status with a reason.
TEST(sqlite_damaged, cut_short_or_with_bytes_changed_ends_with_a_status) {
  const both_forms b = write_both(form_cases[2], 200);
  const std::string whole = read_bytes(b.db);
  const std::string path = test_support::test_scratch() / "changed.db";
  std::set<int> seen;
  auto check = [&](const std::string& bytes, const std::string& what) {
    write_bytes(path, bytes);
    error err;
    const int s = open_and_walk(path, &err);
    seen.insert(s);
    EXPECT_TRUE(s == 0 || s == status_io_error || s == status_not_btrieve ||
                s == status_invalid_acs)
        << what << ": status " << s << " " << err.reason;
    if (s != 0) {
      EXPECT_FALSE(err.reason.empty()) << what;
    }
  };
  for (std::size_t length = 0; length < whole.size(); length += length < 200 ? 7 : 991) {
    check(whole.substr(0, length), "cut to " + std::to_string(length));
  }
  for (std::size_t at = 0; at < whole.size(); at += 293) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    check(bytes, "byte " + std::to_string(at) + " changed");
  }
  // Cut short, the database was refused as damaged at least once, and as no Btrieve file when
  // its header was cut.
  EXPECT_TRUE(seen.count(status_io_error));
  EXPECT_TRUE(seen.count(status_not_btrieve));
}

}  // namespace
}  // namespace btrieve
