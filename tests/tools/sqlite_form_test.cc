// btrutil on the SQLite form of a catalogue file, run as a process: stat reports what the
// database's tables hold, save writes the bytes save of the Btrieve file writes, verify checks the
// records and the definition and sets each key's column order beside the engine's, and no command
// writes over a database.
#include "tests/support/sqlite_form.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/program_run.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;
using test_support::run_program;
using test_support::scratch_dir;

const std::string btrutil = test_support::build_path("btrutil");

// The description is the same for each file, so the records made here differ by library and name,
// the two parts the keys are built on.
file_spec file(const std::string& library, const std::string& name) {
  file_spec f;
  f.library = library;
  f.name = name;
  f.description = "A file\r";
  return f;
}

// A catalogue whose names differ in letter case, and its SQLite form beside it.
void write_both(const scratch_dir& dir, const test_support::catalogue_options& options = {},
                int schema = 3) {
  // The files are listed out of order and in mixed case on purpose: chess.zip is record 1,
  // Zebra.gif 2, Arcade.zip 3, apple.gif 4 and BRIDGE.ZIP 5. The tests below name records by these
  // numbers, so a change of order here changes their expected texts.
  library_spec art;
  art.library = "Art";
  library_spec games;
  games.library = "GAMES";
  test_support::write_catalogue(
      dir.path(), {art, games},
      {file("GAMES", "chess.zip"), file("Art", "Zebra.gif"), file("GAMES", "Arcade.zip"),
       file("Art", "apple.gif"), file("GAMES", "BRIDGE.ZIP")},
      options);
  test_support::sqlite_form_options form;
  // The schema number is set here and stat prints it, so the default of 3 is part of the expected
  // output.
  form.version = schema;
  ASSERT_EQ(test_support::convert_to_sqlite_form(dir / "galfilf.dat", dir / "GALFILF.DB", form),
            "");
}

// Alters the database directly, behind the engine's back, to produce states that its own commands
// would not write.
void change(const scratch_dir& dir, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "GALFILF.DB").c_str(), &db), SQLITE_OK);
  // The trigger goes first so that the update runs without it. The result is not checked, so a
  // database that has no such trigger is changed all the same.
  sqlite3_exec(db, "DROP TRIGGER non_modifiable", nullptr, nullptr, nullptr);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(btrutil_sqlite, stat_reports_what_the_tables_hold) {
  scratch_dir dir;
  write_both(dir);
  const auto r = run_program(btrutil, {"stat", "GALFILF.DB"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The whole text is compared, column widths included. Key 1 has two segments, the library at 1
  // for 9 bytes and the name at 10 for 13, and key 0 is the name alone, which makes the 3 segments
  // in total.
  EXPECT_EQ(
      r.out,
      "**************************************************\n"
      "File Statistics for GALFILF.DB\n\n"
      "File Version = SQLite form, schema 3\n"
      "Page Size = 4096\n\n"
      "Total Number of Records = 5\n"
      "Record Length = 1007\n"
      "Variable Records = No\n\n"
      "Total Number of Keys = 2\n"
      "Total Number of Segments = 3\n\n"
      "   Key  Segment  Position  Length  Type             Flags  Null Values  Unique Values  "
      "ACS\n"
      "     0        1        10      13  zstring             DI           --             --  --\n"
      "     1        1         1       9  zstring             DI           --             --  --\n"
      "     1        2        10      13  zstring             DI           --                 --\n"
      "\nFlags: D duplicates, M modifiable, R repeating duplicates, A alternate collating\n"
      "sequence, I case-insensitive, < descending, L null (all segments), N null (any).\n");
  const auto json = run_program(btrutil, {"stat", "--json", "GALFILF.DB"}, dir.path());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(
      json.out.rfind("{\n  \"file\": \"GALFILF.DB\",\n  \"form\": \"sqlite\",\n  \"schema\": 3,\n"
                     "  \"page_size\": 4096,\n  \"record_length\": 1007,\n",
                     0),
      0u)
      << json.out;
  // The database keeps no count of distinct values: the table prints "--" and the JSON gives null,
  // not 0.
  EXPECT_NE(json.out.find("\"unique_values\": null"), std::string::npos) << json.out;
}

TEST(btrutil_sqlite, save_writes_the_bytes_the_btrieve_file_gives) {
  scratch_dir dir;
  write_both(dir);
  // The empty entry adds no option and so asks for physical order; the other two ask for one key
  // each.
  for (const std::vector<std::string>& key :
       {std::vector<std::string>{}, std::vector<std::string>{"--key", "0"},
        std::vector<std::string>{"--key", "1"}}) {
    std::vector<std::string> from_dat = {"save", "galfilf.dat", "dat.seq"};
    std::vector<std::string> from_db = {"save", "GALFILF.DB", "db.seq"};
    from_dat.insert(from_dat.end(), key.begin(), key.end());
    from_db.insert(from_db.end(), key.begin(), key.end());
    ASSERT_EQ(run_program(btrutil, from_dat, dir.path()).exit_code, 0);
    const auto r = run_program(btrutil, from_db, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Compares against the Btrieve file's own save, so the case-blind order of the keys has to
    // hold for the database too, although its columns sort differently.
    EXPECT_EQ(dir.read("db.seq"), dir.read("dat.seq")) << (key.empty() ? "physical" : key[1]);
  }
}

TEST(btrutil_sqlite, verify_reads_every_record_and_shows_the_column_order) {
  scratch_dir dir;
  write_both(dir);
  const auto r = run_program(btrutil, {"verify", "GALFILF.DB"}, dir.path());
  // A differing column order is information and not a fault, so the exit code stays 0.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The keys are case-blind; their columns sort as bytes: key_0 puts "Arcade.zip" (record 3)
  // first, key_1 "Art" then "Zebra.gif" (record 2), where the engine puts "apple.gif" (record 4).
  EXPECT_EQ(r.out,
            "GALFILF.DB: SQLite form, schema 3, 5 records read whole, 2 keys\n"
            "GALFILF.DB: no index pages: the keys are ordered by the engine; each key's column "
            "order in the database is shown beside it\n"
            "key 0: the column key_0 differs from the engine's order at rank 0: record 3 there, "
            "the engine's record 4 (information only)\n"
            "key 1: the column key_1 differs from the engine's order at rank 0: record 2 there, "
            "the engine's record 4 (information only)\n");
  const auto json = run_program(btrutil, {"verify", "--json", "GALFILF.DB"}, dir.path());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find("{\"number\": 1, \"column\": \"key_1\", \"column_order\": \"differs\""),
            std::string::npos)
      << json.out;
}

TEST(btrutil_sqlite, verify_finds_the_columns_agree_where_the_case_makes_no_difference) {
  scratch_dir dir;
  library_spec games;
  games.library = "GAMES";
  // All names are in capitals, so comparing bytes and comparing without case give the same order:
  // ARCADE.ZIP before CHESS.ZIP. The records are written the other way round, so physical order
  // would not pass for it.
  test_support::write_catalogue(dir.path(), {games},
                                {file("GAMES", "CHESS.ZIP"), file("GAMES", "ARCADE.ZIP")});
  ASSERT_EQ(test_support::convert_to_sqlite_form(dir / "galfilf.dat", dir / "GALFILF.DB"), "");
  const auto r = run_program(btrutil, {"verify", "GALFILF.DB"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("key 0: the column key_0 gives the engine's order (2 records)\n"
                       "key 1: the column key_1 gives the engine's order (2 records)\n"),
            std::string::npos)
      << r.out;
}

TEST(btrutil_sqlite, verify_and_stat_refuse_a_database_the_engine_refuses) {
  struct refusal {
    const char* sql;
    const char* message;
  };
  // The first row spoils a record and gives status 2; the others spoil the definition and give
  // status 30. Each update leaves the file a valid SQLite database, so the refusal has to come
  // from reading the tables.
  const refusal refusals[] = {
      {"UPDATE data_t SET data = substr(data, 1, 1000) WHERE id = 3",
       "btrutil: GALFILF.DB: status 2: record 3 is 1000 bytes long, not the record length 1007\n"},
      {"UPDATE keys_t SET data_type = 16 WHERE number = 0",
       "btrutil: GALFILF.DB: status 30: key 0 segment 0: data type 16 is not one this engine "
       "orders\n"},
      {"UPDATE metadata_t SET version = 5",
       "btrutil: GALFILF.DB: status 30: schema version 5 of the SQLite form; this engine reads "
       "versions 2 and 3\n"},
  };
  for (const refusal& f : refusals) {
    // A new directory for each row, because the update stays in the database and would show up in
    // the next one.
    scratch_dir dir;
    write_both(dir);
    change(dir, f.sql);
    // Stat must refuse the short record too, with the same message as verify, so it cannot report
    // from the definition alone.
    for (const char* command : {"verify", "stat"}) {
      const auto r = run_program(btrutil, {command, "GALFILF.DB"}, dir.path());
      EXPECT_EQ(r.exit_code, 1) << command << " " << f.sql;
      EXPECT_EQ(r.err, f.message) << command;
      // Nothing may be printed before the refusal, or a reader could take a partial report for a
      // result.
      EXPECT_EQ(r.out, "") << command;
    }
  }
}

TEST(btrutil_sqlite, no_command_writes_over_a_database) {
  scratch_dir dir;
  write_both(dir);
  // The description says replace=y, so the refusal cannot be put down to an existing file that may
  // not be replaced.
  dir.write("galfilf.des",
            "record=1007 variable=n key=1 page=4096 replace=y\n"
            "position=1 length=9 duplicates=y modifiable=n type=zstring alternate=n "
            "caseinsensitive=y manual=n null=n segment=n\n");
  // Gives load a good sequential file, so that its failure below is due to the target and not to
  // the input.
  ASSERT_EQ(run_program(btrutil, {"save", "galfilf.dat", "records.seq"}, dir.path()).exit_code, 0);
  dir.write("catalogue.txt", "");
  const std::string before = dir.read("GALFILF.DB");
  // The database is the target in each row, though its place in the arguments varies. With
  // --data-only load would rewrite a Btrieve file, but it must not do so here.
  const std::vector<std::vector<std::string>> writes = {
      {"create", "GALFILF.DB", "galfilf.des"}, {"clone", "galfilf.dat", "GALFILF.DB"},
      {"save", "galfilf.dat", "GALFILF.DB"},   {"recover", "galfilf.dat", "GALFILF.DB"},
      {"load", "records.seq", "GALFILF.DB"},   {"load", "records.seq", "GALFILF.DB", "--data-only"},
  };
  for (const auto& w : writes) {
    const auto r = run_program(btrutil, w, dir.path());
    EXPECT_EQ(r.exit_code, 1) << w[0] << ": " << r.err;
    EXPECT_NE(r.err.find("GALFILF.DB"), std::string::npos) << w[0] << ": " << r.err;
    // Compared after each command and not once at the end, so a failure names the command that
    // wrote.
    EXPECT_EQ(dir.read("GALFILF.DB"), before) << w[0];
  }
}

}  // namespace
