// Whole-program tests of a board that keeps its catalogue in the SQLite form: the site from the
// databases is the site from the Btrieve files, byte for byte (the demo, catalogues with and
// without a collating sequence in schema versions 2 and 3, a generated catalogue of 100,000 files
// in upload order); the log says which form was read where both are there; a board writing its
// database during the run neither waits for the run nor makes it read a mixed state; damaged
// databases end the run as an unreadable catalogue does, with their cause.
#include "tests/support/sqlite_form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/new_files_run.h"
#include "tests/support/program_run.h"

// POSIX leaves the declaration of environ to the program; the spawned board is given it so that it
// runs in the same environment as the tests.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::file_spec;
using test_support::library_spec;
using test_support::program_result;
using test_support::scratch_dir;

const std::string demo_dir = std::string(QX_SOURCE_DIR) + "/examples/demo";

// Bytes are taken as they are, without newline conversion. A file that cannot be opened gives an
// empty string and no failure, so a missing input shows only in what is made of it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The demo board's catalogue and configuration in dir; its page of new files and feed depend on
// the day of the run, which run_at fixes.
void write_demo(const scratch_dir& dir) {
  // The catalogue has to be built before anything can be converted or run. A failed ASSERT ends
  // only this helper, not the test that called it, which then goes on with the failure recorded.
  const auto built =
      test_support::run_program(test_support::build_path("btrutil"),
                                {"catalogue", demo_dir + "/catalogue.txt", dir.path(),
                                 demo_dir + "/galfilf.des", demo_dir + "/galfill.des"},
                                dir.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  dir.write("qx_www.cfg", read_file(demo_dir + "/qx_www.cfg"));
  for (const char* part :
       {"libhead.htm", "libfoot.htm", "filehead.htm", "filefoot.htm", "newhead.htm"}) {
    dir.write(part, read_file(demo_dir + "/" + part));
  }
  dir.make_dir("site");
}

// The source file stays where it is, so a test that wants the database alone has to remove it
// afterwards.
void convert(const scratch_dir& dir, const std::string& from, const std::string& to,
             int version = 3, const std::string& journal = "delete") {
  test_support::sqlite_form_options options;
  options.version = version;
  options.journal_mode = journal;
  // The conversion answers with an error text, empty on success. Comparing it with the empty
  // string puts the cause into the failure's message.
  ASSERT_EQ(test_support::convert_to_sqlite_form(dir / from, dir / to, options), "");
}

void set_time(const std::string& path, std::time_t seconds) {
  // Access and modification time are both set, to a whole second, so that which file is newer does
  // not hang on how quickly the test wrote them.
  const timespec at[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), at, 0), 0) << path;
}

program_result run_qx_www(const scratch_dir& dir, int timeout = 120) {
  return test_support::run_program(test_support::build_path("qx_www"), {}, dir.path(), timeout);
}

// The files a run wrote under its web folder.
std::map<std::string, std::string> site_of(const scratch_dir& dir, const std::string& web) {
  // The names keep their folder, as in "site/new-files.xml", so two of these maps are equal only
  // if the same files exist with the same bytes. The slash in the prefix keeps out a folder whose
  // name merely begins like the web folder's.
  std::map<std::string, std::string> site;
  for (const auto& [name, bytes] : dir.files()) {
    if (name.rfind(web + "/", 0) == 0) site[name] = bytes;
  }
  return site;
}

// The run log of the Btrieve files with lines on the choice of form after the settings' echo.
std::string with_choice(const std::string& log, const std::string& lines) {
  // The echo ends at the first blank line, and the new lines go right behind it: "A\r\n\r\nB" with
  // "X\r\n" becomes "A\r\n\r\nX\r\nB". A log without a blank line comes back unchanged, so the
  // comparison then fails for want of the lines.
  const std::size_t echo_end = log.find("\r\n\r\n");
  if (echo_end == std::string::npos) return log;
  return log.substr(0, echo_end + 4) + lines + log.substr(echo_end + 4);
}

// The catalogue files of dir copied into another folder under other names.
void copy_as(const scratch_dir& from, const std::string& name, const scratch_dir& to,
             const std::string& as) {
  to.write(as, from.read(name));
}

// Takes the configuration and page parts only. Names with a slash are left out, so the new site
// folder starts empty, and so are both forms of the catalogue, which each test folder gets
// separately through copy_as. The match is on ".dat" and ".DB" in exactly that letter case.
void copy_run_files(const scratch_dir& from, const scratch_dir& to) {
  for (const auto& [name, bytes] : from.files()) {
    if (name.find('/') == std::string::npos && name.find(".dat") == std::string::npos &&
        name.find(".DB") == std::string::npos) {
      to.write(name, bytes);
    }
  }
  to.make_dir("site");
}

// The parameter is the schema version the databases are written in.
class demo_site : public ::testing::TestWithParam<int> {};

TEST_P(demo_site, is_the_same_from_either_form) {
  scratch_dir dat;
  write_demo(dat);
  convert(dat, "galfilf.dat", "GALFILF.DB", GetParam());
  convert(dat, "galfill.dat", "GALFILL.DB", GetParam());
  // The databases alone; both forms, the databases newer; both, the Btrieve files newer.
  scratch_dir db, db_newer, dat_newer;
  // The copying comes before the first run, while the source folder holds nothing but input; a log
  // or page of an earlier run would otherwise be carried along.
  for (const scratch_dir* d : {&db, &db_newer, &dat_newer}) {
    copy_run_files(dat, *d);
    copy_as(dat, "GALFILF.DB", *d, "GALFILF.DB");
    copy_as(dat, "GALFILL.DB", *d, "GALFILL.DB");
  }
  for (const scratch_dir* d : {&db_newer, &dat_newer}) {
    // The Btrieve files get upper-case names here, and the log lines expected below spell them
    // that way.
    copy_as(dat, "galfilf.dat", *d, "GALFILF.DAT");
    copy_as(dat, "galfill.dat", *d, "GALFILL.DAT");
  }
  for (const char* name : {"GALFILF", "GALFILL"}) {
    // Set after the last write to these files, since writing would renew the times. One second
    // apart is enough to decide: 1600000001 for the database in one folder, for the Btrieve file
    // in the other.
    set_time(db_newer / (std::string(name) + ".DAT"), 1600000000);
    set_time(db_newer / (std::string(name) + ".DB"), 1600000001);
    set_time(dat_newer / (std::string(name) + ".DAT"), 1600000001);
    set_time(dat_newer / (std::string(name) + ".DB"), 1600000000);
  }
  // The databases have been copied by now. Without them this folder can only be read from the
  // Btrieve files, which makes its run the reference for the other three.
  fs::remove(dat / "GALFILF.DB");
  fs::remove(dat / "GALFILL.DB");

  // Each of the four runs is given the same time, or the pages that depend on the day could differ
  // for a reason other than the form read.
  const program_result from_dat = test_support::run_at(dat.path(), 0);
  ASSERT_EQ(from_dat.exit_code, 0) << from_dat.out;
  const auto site = site_of(dat, "site");
  // Guards the comparison itself: two runs that wrote next to nothing would also have equal sites.
  ASSERT_GT(site.size(), 10u);
  ASSERT_TRUE(site.count("site/new-files.xml"));
  const std::string log = dat.read("qx_www.log");
  // A folder with the databases alone must give the reference log unchanged, so no line on the
  // choice may appear where there was nothing to choose. The map is ordered by address, which does
  // not matter because the folders are independent of one another.
  const std::map<const scratch_dir*, std::string> logs = {
      {&db, log},
      {&db_newer, with_choice(log,
                              "Reading GALFILF.DB: not older than GALFILF.DAT\r\n"
                              "Reading GALFILL.DB: not older than GALFILL.DAT\r\n")},
      {&dat_newer, with_choice(log,
                               "Reading GALFILF.DAT: newer than GALFILF.DB\r\n"
                               "Reading GALFILL.DAT: newer than GALFILL.DB\r\n")},
  };
  for (const auto& [d, expected_log] : logs) {
    const program_result r = test_support::run_at(d->path(), 0);
    EXPECT_EQ(r.exit_code, 0) << d->path() << ": " << r.out;
    EXPECT_EQ(r.out, from_dat.out) << d->path();
    EXPECT_EQ(r.err, from_dat.err) << d->path();
    // Compared inside EXPECT_TRUE so that a difference does not print two whole sites into the
    // test's output.
    EXPECT_TRUE(site_of(*d, "site") == site) << d->path() << ": the sites differ";
    EXPECT_EQ(d->read("qx_www.log"), expected_log) << d->path();
  }
}

INSTANTIATE_TEST_SUITE_P(schema, demo_site, ::testing::Values(2, 3),
                         [](const auto& info) { return "version_" + std::to_string(info.param); });

// --- Catalogues written by the tests ----------------------------------------------------------

library_spec library(const std::string& name, const std::string& title) {
  library_spec l;
  l.library = name;
  l.title = title;
  // A fixed figure, not a count of the files a test adds: GAMES gets four files in the mixed
  // catalogue. The conversion starts from the same records, so both forms carry the same figure.
  l.file_total = 3;
  return l;
}

file_spec file(const std::string& library, const std::string& name, const std::string& text) {
  file_spec f;
  f.library = library;
  f.name = name;
  // The carriage return closes the description's single line.
  f.description = text + "\r";
  return f;
}

// Libraries and files whose names differ in letter case, in no particular order, so that a key
// compared without the collating sequence or the case-blind flag would walk them otherwise.
void write_mixed_catalogue(const scratch_dir& dir, const test_support::catalogue_options& options,
                           bool with_games = true) {
  std::vector<library_spec> libraries = {library("utils", "Utilities"), library("Art", "Pictures")};
  // Only the library's record is left out. Its four files are written all the same and then belong
  // to a library that does not exist.
  if (with_games) libraries.push_back(library("GAMES", "Games"));
  const std::vector<file_spec> files = {
      file("Art", "zebra.gif", "A zebra"),    file("GAMES", "Chess.zip", "Chess"),
      file("utils", "EDIT.ZIP", "Editor"),    file("Art", "Apple.GIF", "An apple"),
      file("GAMES", "arcade.zip", "Arcade"),  file("utils", "arj.exe", "Archiver"),
      file("GAMES", "BRIDGE.ZIP", "Bridge"),  file("Art", "MOON.GIF", "The moon"),
      file("utils", "Zip.exe", "Compressor"), file("GAMES", "go.zip", "Go"),
  };
  test_support::write_catalogue(dir.path(), libraries, files, options);
  dir.make_dir("web");
  dir.write("qx_www.cfg",
            "WEBSUB=web\r\nLIBLIST=index.htm\r\nINCFILECNT=YES\r\nINCFILEDATE=YES\r\n"
            "INCFILESIZE=YES\r\nINCFILEDLDS=YES\r\n");
}

// The name becomes the end of the test's name, so it may hold only letters, digits and underscores
// and must differ from case to case.
struct catalogue_case {
  const char* name;
  int btrieve_version;
  bool collating_sequence;
  int schema;
};

class written_site : public ::testing::TestWithParam<catalogue_case> {};

TEST_P(written_site, is_the_same_from_either_form) {
  const catalogue_case& c = GetParam();
  test_support::catalogue_options options;
  options.version = c.btrieve_version;
  options.collating_sequence = c.collating_sequence;
  scratch_dir dat, db;
  // The same catalogue is written twice with the same options, and only the second is converted,
  // so any difference in the results comes from the form.
  write_mixed_catalogue(dat, options);
  write_mixed_catalogue(db, options);
  convert(db, "galfilf.dat", "galfilf.db", c.schema);
  convert(db, "galfill.dat", "galfill.db", c.schema);
  // With the Btrieve files gone the run has to read the databases; if both were there, the file
  // times would decide and the test might compare one form with itself.
  fs::remove(db / "galfilf.dat");
  fs::remove(db / "galfill.dat");
  const program_result a = run_qx_www(dat);
  const program_result b = run_qx_www(db);
  // Without a good reference run there is nothing to compare, hence ASSERT. The run from the
  // databases is only EXPECTed, so its differences in console, site and log are still reported
  // when its exit code is wrong.
  ASSERT_EQ(a.exit_code, 0) << a.out;
  EXPECT_EQ(b.exit_code, 0) << b.out;
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(site_of(db, "web"), site_of(dat, "web"));
  EXPECT_EQ(db.read("qx_www.log"), dat.read("qx_www.log"));
}

// Version 6 is paired with both schemas, with and without a collating sequence. Version 5 takes
// two of its four combinations, which between them still cover both schemas and both kinds of key.
const catalogue_case catalogue_cases[] = {
    {"v6_case_blind_schema_3", 6, false, 3}, {"v6_case_blind_schema_2", 6, false, 2},
    {"v6_collating_schema_3", 6, true, 3},   {"v6_collating_schema_2", 6, true, 2},
    {"v5_collating_schema_3", 5, true, 3},   {"v5_case_blind_schema_2", 5, false, 2},
};

INSTANTIATE_TEST_SUITE_P(catalogues, written_site, ::testing::ValuesIn(catalogue_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A library the library database lacks: its files are passed over, as for a Btrieve file without
// it.
TEST(sqlite_site, a_library_missing_from_the_library_database_is_skipped) {
  scratch_dir dat, db;
  write_mixed_catalogue(dat, {}, false);
  write_mixed_catalogue(db, {}, false);
  convert(db, "galfilf.dat", "galfilf.db");
  convert(db, "galfill.dat", "galfill.db");
  fs::remove(db / "galfilf.dat");
  fs::remove(db / "galfill.dat");
  const program_result a = run_qx_www(dat);
  const program_result b = run_qx_www(db);
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_EQ(site_of(db, "web"), site_of(dat, "web"));
  // Equal sites alone would not prove the point, since both runs could be wrong in the same way.
  // The page and the index entry are therefore looked for directly.
  EXPECT_FALSE(db.exists("web/games.htm"));
  EXPECT_EQ(db.read("web/index.htm").find("GAMES"), std::string::npos);
}

// 100,000 files in upload order (the generator's shuffled form), the databases alone.
TEST(sqlite_site, of_a_large_catalogue_in_upload_order_is_the_same) {
  scratch_dir dat, db;
  for (const scratch_dir* d : {&dat, &db}) {
    // The generator runs once for each folder, so the comparison below relies on equal arguments
    // giving equal catalogues.
    const auto made =
        test_support::run_program(test_support::build_path("bench/bench_make_catalogue"),
                                  {d->path(), "100000", "300", "shuffled"}, d->path(), 300);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    d->make_dir("site");
    d->write("qx_www.cfg",
             "WEBSUB=site\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nINCFILECNT=YES\r\n"
             "INCFILEDATE=YES\r\nINCFILESIZE=YES\r\nINCFILEDLDS=YES\r\nACCESS=DIRECT\r\n"
             "WWWKEY=MASTER\r\n");
  }
  convert(db, "galfilf.dat", "GALFILF.DB");
  convert(db, "galfill.dat", "GALFILL.DB");
  fs::remove(db / "galfilf.dat");
  fs::remove(db / "galfill.dat");
  const program_result a = run_qx_www(dat, 600);
  const program_result b = run_qx_www(db, 600);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_TRUE(b.out == a.out) << "the consoles differ";
  const auto site = site_of(dat, "site");
  // A floor well below the 300 asked of the generator, to make sure that a site of real size was
  // compared.
  EXPECT_GT(site.size(), 200u);
  EXPECT_TRUE(site_of(db, "site") == site) << "the sites differ";
  EXPECT_EQ(db.read("qx_www.log"), dat.read("qx_www.log"));
}

// --- A board writing during the run -----------------------------------------------------------

// The numbers of the files N0000001.ZIP ... a page lists, in either letter case.
std::set<long> new_files_on(const std::string& page) {
  // A page may name a file more than once, in a link and in its text for instance; the set counts
  // it once.
  std::set<long> numbers;
  // The second argument must be an upper-case letter, since its lower-case partner is worked out
  // from its distance to 'A'.
  auto is = [](char c, char upper) { return c == upper || c == upper - 'A' + 'a'; };
  // A name is 12 characters long: N at 0, seven digits at 1 to 7, the dot at 8 and ZIP at 9 to 11.
  // The bound is written as a sum because page.size() - 12 would wrap round on a shorter page.
  for (std::size_t at = 0; at + 12 <= page.size(); ++at) {
    if (!is(page[at], 'N') || page[at + 8] != '.' || !is(page[at + 9], 'Z') ||
        !is(page[at + 10], 'I') || !is(page[at + 11], 'P')) {
      continue;
    }
    const std::string digits = page.substr(at + 1, 7);
    // Something like NEWFILES.ZIP passes the test of the letters and is dropped here. "0000012"
    // gives 12, and seven digits always fit a long.
    if (digits.find_first_not_of("0123456789") == std::string::npos) {
      numbers.insert(std::stol(digits));
    }
  }
  return numbers;
}

class board_writing : public ::testing::TestWithParam<const char*> {};

TEST_P(board_writing, neither_waits_nor_makes_the_run_read_a_mixed_state) {
  // The board is told to use this number, and the count of listed files is later checked against
  // it.
  constexpr int batch = 7;
  scratch_dir dir;
  // About 20 MB of records, so that the copy takes many steps.
  std::vector<library_spec> libraries = {library("BASE", "Base"), library("NEW", "New uploads")};
  std::vector<file_spec> files;
  for (int i = 0; i < 15000; ++i) {
    char name[16];
    // Twelve characters and the closing null fit the 16 bytes. The names begin with B, so
    // new_files_on can never take an old file for a new one.
    std::snprintf(name, sizeof name, "B%07d.ZIP", i);
    files.push_back(file("BASE", name, "An old file"));
  }
  test_support::write_catalogue(dir.path(), libraries, files);
  convert(dir, "galfilf.dat", "GALFILF.DB", 3, GetParam());
  convert(dir, "galfill.dat", "GALFILL.DB", 3, GetParam());
  fs::remove(dir / "galfilf.dat");
  fs::remove(dir / "galfill.dat");
  dir.make_dir("web");
  dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\n");

  const std::string board = test_support::build_path("tests/sqlite_board");
  const std::string ready = dir / "ready";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The board's standard output goes to a file, which is read once the board has ended.
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "board.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The pointers in argv point into these strings, so the vector must be complete before they are
  // taken and must not change until the board is spawned.
  std::vector<std::string> words = {board, dir / "GALFILF.DB", std::to_string(batch), ready};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t writer = 0;
  ASSERT_EQ(posix_spawn(&writer, board.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Holds the run back until the ready file is there. After 10,000 sleeps of a millisecond, ten
  // seconds or somewhat more, it stops waiting and goes on to the run in either case.
  for (int i = 0; i < 10000 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The board is stopped only after this returns, so it is not told to end while the run is still
  // reading.
  const program_result r = run_qx_www(dir);
  ::kill(writer, SIGTERM);
  int status = 0;
  ::waitpid(writer, &status, 0);
  // The board has to answer SIGTERM by exiting with 0; a death by the signal itself counts as a
  // failure. Its output is read after the wait, when nothing more can be added to it.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // An empty output leaves committed at 0, and the comparison with the files listed then fails,
  // because at least one must be listed.
  long committed = 0, longest_us = 0;
  std::istringstream(read_file(dir / "board.out")) >> committed >> longest_us;

  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The time is in microseconds, so the limit is one second.
  EXPECT_LT(longest_us, 1000000) << "a commit of the board waited that long";
  // One state of the database: whole transactions, from the first on, fewer than in all.
  const std::set<long> listed = new_files_on(dir.read("web/new.htm"));
  ASSERT_FALSE(listed.empty());
  // Together these checks leave no room for a mixed state. With 21 files listed, 21 divides by 7,
  // and 21 different numbers from 1 to 21 have no gap, so exactly the first three transactions
  // were seen. Half a transaction would break the division, and a missing one in the middle would
  // push the last number above the count.
  EXPECT_EQ(listed.size() % batch, 0u) << listed.size();
  EXPECT_EQ(*listed.begin(), 1);
  EXPECT_EQ(*listed.rbegin(), static_cast<long>(listed.size()));
  EXPECT_LE(static_cast<long>(listed.size()), committed);
  // The last of the old files must be there too, in either letter case, so that a copy broken off
  // early does not pass.
  EXPECT_EQ(dir.read("web/base.htm").find("B0014999.ZIP") != std::string::npos ||
                dir.read("web/base.htm").find("b0014999.zip") != std::string::npos,
            true);
}

// The same demands are made in both journal modes.
INSTANTIATE_TEST_SUITE_P(journal, board_writing, ::testing::Values("delete", "wal"),
                         [](const auto& info) { return std::string(info.param); });

// A run ended by a signal at any moment leaves no snapshot behind in TMPDIR, or (killed outright
// while the copy was being named) only one that the next run removes.
TEST(sqlite_site, a_run_killed_at_any_moment_leaves_no_snapshot) {
  scratch_dir dir;
  std::vector<file_spec> files;
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.ZIP", i);
    files.push_back(file("BASE", name, "A file"));
  }
  test_support::write_catalogue(dir.path(), {library("BASE", "Base")}, files);
  convert(dir, "galfilf.dat", "GALFILF.DB");
  convert(dir, "galfill.dat", "GALFILL.DB");
  fs::remove(dir / "galfilf.dat");
  fs::remove(dir / "galfill.dat");
  dir.make_dir("web");
  dir.make_dir("temporary");
  dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\n");
  // Neither string is const, because argv and envp want pointers to writable characters; both must
  // outlive every call of the lambda below.
  std::string qx_www = test_support::build_path("qx_www");
  std::string tmpdir = "TMPDIR=" + (dir / "temporary");
  // Runs qx_www in dir with TMPDIR set; ends it with `signal` after delay_ms unless that is 0.
  auto run = [&](int signal, int delay_ms) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {qx_www.data(), nullptr};
    // TMPDIR is the child's whole environment. Nothing of the test's own environment reaches it.
    char* envp[] = {tmpdir.data(), nullptr};
    // The child inherits the working directory, so the test moves into the folder for the moment
    // of the spawn and moves back at once. Until then relative paths in the whole test process
    // mean something else.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, qx_www.c_str(), &actions, nullptr, argv, envp);
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    // With a delay of 0 no signal is sent and the wait below lasts until the run ends by itself.
    if (delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ::kill(pid, signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  // The delays are spread from 1 to 100 ms to hit different stages of the run. A process cannot
  // catch SIGKILL, so nothing is checked directly after it; what it left must be gone by the check
  // after the next run.
  for (int delay_ms : {1, 2, 3, 5, 10, 30, 100}) {
    run(SIGTERM, delay_ms);
    EXPECT_TRUE(fs::is_empty(dir / "temporary")) << "ended by SIGTERM after " << delay_ms << " ms";
    run(SIGKILL, delay_ms);
  }
  // Clears up after the last SIGKILL and shows that a run still succeeds after all the broken
  // ones.
  const int status = run(0, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::is_empty(dir / "temporary"));
}

// --- Damaged databases ------------------------------------------------------------------------

struct damaged_case {
  const char* name;
  const char* sql;      // applied to galfilf.db, or nullptr
  long cut_to;          // bytes the database is cut to, or -1
  const char* journal;  // the message CATASTRO.TXT holds
};

// Each message is the beginning of what the journal must hold, so text after it is allowed. Three
// cases change the database by SQL, which leaves it a well-formed SQLite file with wrong contents;
// the fourth cuts the file itself. In record_length one record is shortened from 1007 bytes to
// 1000.
const damaged_case damaged_cases[] = {
    {"no_metadata", "DROP TABLE metadata_t", -1,
     "BTRIEVE OPEN ERROR 30 ON FILE \"galfilf.db\": not of the SQLite form's schema: no such "
     "table: metadata_t"},
    {"version_4", "UPDATE metadata_t SET version = 4", -1,
     "BTRIEVE OPEN ERROR 30 ON FILE \"galfilf.db\": schema version 4 of the SQLite form; this "
     "engine reads versions 2 and 3"},
    {"record_length", "UPDATE data_t SET data = substr(data, 1, 1000) WHERE id = 2", -1,
     "BTRIEVE SPREAD ERROR 2 ON FILE \"galfilf.db\": record 2 is 1000 bytes long, not the record "
     "length 1007"},
    {"cut_short", nullptr, 2048,
     "BTRIEVE OPEN ERROR 2 ON FILE \"galfilf.db\": cannot copy the database: database disk "
     "image is malformed"},
};

class damaged_database : public ::testing::TestWithParam<damaged_case> {};

TEST_P(damaged_database, ends_the_run_as_an_unreadable_catalogue_with_its_cause) {
  const damaged_case& c = GetParam();
  scratch_dir dir;
  write_mixed_catalogue(dir, {});
  // Only galfilf is converted. The library file stays in its Btrieve form, so the run reads one
  // file of each form.
  convert(dir, "galfilf.dat", "galfilf.db");
  fs::remove(dir / "galfilf.dat");
  if (c.sql != nullptr) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "galfilf.db").c_str(), &db), SQLITE_OK);
    // The result is not looked at, so a database without this trigger goes on as well. Only the
    // statement of the case itself has to succeed.
    sqlite3_exec(db, "DROP TRIGGER non_modifiable", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the file is cut or read, so that the test holds no connection to it when the
    // run starts.
    sqlite3_close(db);
  }
  if (c.cut_to >= 0) fs::resize_file(dir / "galfilf.db", static_cast<std::uintmax_t>(c.cut_to));
  // Taken after the damage: the run must leave the damaged file exactly as it found it.
  const std::string before = dir.read("galfilf.db");
  const program_result r = run_qx_www(dir);
  EXPECT_EQ(r.exit_code, 90) << r.out << r.err;
  const auto entries = test_support::journal_entries(dir.read("CATASTRO.TXT"));
  // Exactly one entry, and an ASSERT because the next line reads the first one.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.rfind(c.journal, 0), 0u) << entries[0].message;
  EXPECT_NE(r.err.find("galfilf.db"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("galfilf.db"), before);
}

INSTANTIATE_TEST_SUITE_P(cases, damaged_database, ::testing::ValuesIn(damaged_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty data table is an empty catalogue: an index page without libraries.
TEST(sqlite_site, an_empty_data_table_is_an_empty_catalogue) {
  scratch_dir dir;
  write_mixed_catalogue(dir, {});
  convert(dir, "galfilf.dat", "galfilf.db");
  fs::remove(dir / "galfilf.dat");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "galfilf.db").c_str(), &db), SQLITE_OK);
  // Only the rows go. The tables and the metadata stay, so the database still opens as a valid
  // one, unlike the damaged cases.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM data_t", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const program_result r = run_qx_www(dir);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The index page is the single file of the site; no library page may be written.
  EXPECT_EQ(site_of(dir, "web").size(), 1u);
  EXPECT_EQ(dir.read("web/index.htm").find("<LI>"), std::string::npos);
}

}  // namespace
