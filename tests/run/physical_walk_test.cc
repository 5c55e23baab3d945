// The physical walk of a whole run (run/catalogue_walk.h): which walk a spread chooses; that its
// temporary files never have a name, so that nothing of them is left when the run ends with 90 or
// is killed while they are open; that they and the search index's go to TMPDIR when it is outside
// WEBSUB, else to the folder that holds WEBSUB; and that a folder where none can be made sends the
// run along key 1, with a line in the log and the same site. Where the engine builds the index of
// key 1 along a walk (one processor), the walk reads the file once: all of it for a file far from
// key order, only its first records for one near key order, and then as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/operation.h"
#include "btrieve/parallel.h"
#include "btrieve/record_manager.h"
#include "btrieve/status.h"
#include "catalog/btv.h"
#include "dos/clock.h"
#include "dos/file_system.h"
#include "run/run.h"
#include "tests/support/catalogue.h"
#include "tests/support/failing_file_system.h"
#include "tests/support/in_process.h"
#include "tests/support/program_run.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;

TEST(
    physical_walk,
    is_chosen_for_a_path_far_from_physical_order_unless_the_file_is_in_memory_and_read_ahead_runs) {
  const std::uint32_t all = btrieve::spread_samples;
  const struct {
    const char* what;
    btv_spread spread;
    bool physical;
  } cases[] = {
      {"no records", {0, 0, 0, 0}, false},
      {"key order", {100000, 0, 0, 0}, false},
      {"one far step in sixteen", {160000, 10000, 0, 0}, false},
      {"a few more", {160000, 10001, 0, 0}, true},
      {"shuffled, one processor, in memory", {100000, 99000, 0, all}, true},
      {"shuffled, read-ahead threads, not in memory", {100000, 99000, 4, 10}, true},
      {"shuffled, read-ahead threads, seven eighths in memory",
       {100000, 99000, 1, all / 8 * 7},
       false},
      {"shuffled, read-ahead threads, less than seven eighths",
       {100000, 99000, 4, all / 8 * 7 - 1},
       true},
      {"partly shuffled, in memory, threads", {100000, 30000, 4, all}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(physical_walk_pays(c.spread), c.physical) << c.what;
}

// Files stored far from key order, in 12 libraries, with descriptions long enough that a
// 64 KiB sort buffer spills runs.
std::vector<file_spec> scattered_files(std::size_t count) {
  std::vector<file_spec> files;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = (i * 7919) % count;
    char name[16];
    std::snprintf(name, sizeof name, "F%06zu.ZIP", n);
    file_spec f;
    f.library = "LIB" + std::to_string(n % 12);
    f.name = name;
    f.description =
        "File number " + std::to_string(n) + " & <friends>\r" + std::string(60, 'x') + "\r";
    files.push_back(f);
  }
  return files;
}

std::vector<library_spec> libraries() {
  std::vector<library_spec> out;
  for (int i = 0; i < 12; ++i)
    out.push_back({"LIB" + std::to_string(i), "Library", 0, "", "", 0, {}});
  return out;
}

enum class ending { normal, fatal, killed };

// Adds the folders of the process's open files that have no name to folders, and writes them all
// to the file note, one a line.
void note_unnamed_folders(std::set<std::string>& folders, const char* note) {
  const std::string deleted = " (deleted)";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      folders.insert(std::filesystem::path(target).parent_path().string());
    }
  }
  std::ofstream out(note);
  for (const std::string& f : folders) out << f << "\n";
}

// The engine behind a record manager that, at the first look-up of a library (which the physical
// walk makes only once it has read and sorted the whole file), notes how many descriptors of the
// process lead into the temporary folder, and then ends the run as told; and at every look-up of a
// library notes the folders of the open files that have no name (temporary-folders.txt, one a
// line), those of the search index's store too once it has written runs.
struct ending_manager : btrieve::record_manager {
  btrieve::engine inner;
  ending how = ending::normal;
  std::string folder;
  bool noted = false;
  std::set<std::string> unnamed_folders;
  // Steps of the walks in physical order, and spreads, before the first look-up of a library.
  std::size_t indexing_steps = 0;
  std::size_t ranked_steps = 0;
  std::size_t spreads = 0;
  int call(int operation, std::uint8_t* block, void* data, std::uint16_t* data_length, void* key,
           std::uint8_t key_length, int key_number) override {
    if (!noted) {
      if (operation == btrieve::op_step_next_indexing) ++indexing_steps;
      if (operation == btrieve::op_step_next_ranked) ++ranked_steps;
      if (operation == btrieve::op_key_spread) ++spreads;
    }
    if (operation == btrieve::op_get_equal)
      note_unnamed_folders(unnamed_folders, "temporary-folders.txt");
    if (operation == btrieve::op_get_equal && !noted) {
      noted = true;
      int open = 0;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind(folder + "/", 0) == 0) ++open;
      }
      std::ofstream("spills.txt") << open;
      std::ofstream("walk-calls.txt") << indexing_steps << " " << ranked_steps << " " << spreads;
      if (how == ending::killed) ::raise(SIGKILL);
      if (how == ending::fatal) return btrieve::status_io_error;
    }
    return inner.call(operation, block, data, data_length, key, key_length, key_number);
  }
};

struct outcome {
  test_support::program_result run;
  std::map<std::string, std::string> files;
  int spills_open = -1;
  bool folder_empty = false;
  std::string temporary_folders;  // as the manager noted them
  // Calls of the walk before the first look-up: Step Next Indexing, Step Next Ranked, Key Spread.
  std::size_t indexing_steps = 0;
  std::size_t ranked_steps = 0;
  std::size_t spreads = 0;
};

// The configuration of the runs: the page of new files and its feed as well, whose entries name
// each record's position in galfilf.dat.
const char configuration[] =
    "WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nINCFILESIZE=YES\nNEWFILES=36500\n"
    "SITEURL=https://bbs.example.org/files/\n";

// The files' date, 03/15/97, lies within NEWFILES days of the run's fixed clock, a day of 2001.
constexpr std::time_t run_moment = 1000000000;

outcome run(ending how, walk_kind walk, const std::string& folder_name,
            std::size_t sort_memory = 64u << 10,
            const std::vector<file_spec>& files = scattered_files(3000),
            const test_support::catalogue_options& catalogue = {},
            const char* settings = configuration) {
  test_support::scratch_dir dir;
  test_support::write_catalogue(dir.path(), libraries(), files, catalogue);
  dir.write("qx_www.cfg", settings);
  dir.make_dir("site");
  dir.make_dir("tmp");
  const std::string folder = dir / folder_name;
  outcome o;
  o.run = test_support::run_in_process(dir.path(), [&](run_options& options) {
    options.walk.kind = walk;
    options.walk.sort_memory = sort_memory;
    options.walk.temporary_folder = folder;
    auto* manager = new ending_manager;
    manager->how = how;
    manager->folder = folder;
    options.record_manager = manager;
    options.clock = [] { return run_moment; };
  });
  // What the program wrote: everything but the temporary folder and the manager's note.
  for (const auto& [name, bytes] : dir.files()) {
    if (name.rfind("tmp/", 0) != 0 && name != "spills.txt" && name != "temporary-folders.txt" &&
        name != "walk-calls.txt") {
      o.files[name] = bytes;
    }
  }
  if (dir.exists("spills.txt")) o.spills_open = std::stoi(dir.read("spills.txt"));
  if (dir.exists("walk-calls.txt")) {
    std::istringstream calls(dir.read("walk-calls.txt"));
    calls >> o.indexing_steps >> o.ranked_steps >> o.spreads;
  }
  if (dir.exists("temporary-folders.txt")) o.temporary_folders = dir.read("temporary-folders.txt");
  o.folder_empty = std::filesystem::is_empty(dir / "tmp");
  return o;
}

TEST(physical_walk, leaves_no_temporary_file_however_the_run_ends) {
  const struct {
    const char* what;
    ending how;
    int exit_code;
  } cases[] = {
      {"a run to its end", ending::normal, 0},
      {"a run that ends with 90", ending::fatal, 90},
      {"a run that is killed", ending::killed, -1},
  };
  for (const auto& c : cases) {
    outcome o = run(c.how, walk_kind::physical, "tmp");
    EXPECT_EQ(o.run.exit_code, c.exit_code) << c.what << o.run.err;
    // The sort had spilled into the folder, and none of its files has a name there.
    EXPECT_GT(o.spills_open, 0) << c.what;
    EXPECT_TRUE(o.folder_empty) << c.what;
    if (c.how == ending::fatal) {
      EXPECT_NE(o.files["CATASTRO.TXT"].find("ERROR 2 ON FILE \"galfill.dat\""), std::string::npos)
          << o.files["CATASTRO.TXT"];
    }
  }
}

TEST(physical_walk, writes_what_the_walk_along_key_1_writes_with_the_page_of_new_files_and_feed) {
  const outcome along_key = run(ending::normal, walk_kind::key_path, "tmp");
  ASSERT_EQ(along_key.run.exit_code, 0) << along_key.run.err;
  ASSERT_TRUE(along_key.files.count("site/new-files.xml"));
  ASSERT_NE(along_key.files.at("site/new-files.xml").find("#lib0/f000000.zip/1997-03-15<"),
            std::string::npos);
  for (std::size_t memory : {std::size_t{64} << 10, std::size_t{8} << 20}) {
    const outcome physical = run(ending::normal, walk_kind::physical, "tmp", memory);
    EXPECT_EQ(physical.run.exit_code, 0) << physical.run.err;
    EXPECT_EQ(physical.run.out, along_key.run.out) << memory;
    EXPECT_EQ(physical.run.err, along_key.run.err) << memory;
    EXPECT_TRUE(physical.files == along_key.files) << memory << ": the site or the log differs";
  }
}

// The sort keeps a record's library and name only where key 1 does not hold them as they are, and
// its downloads two digits to a byte where they are digits only: every record comes back whole.
TEST(physical_walk, gives_back_every_record_as_it_is_whatever_its_names_and_downloads) {
  const char* settings =
      "WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nINCFILESIZE=YES\nINCFILEDLDS=YES\n"
      "INCFILEDATE=YES\nNEWFILES=36500\nSITEURL=https://bbs.example.org/files/\n";
  const struct {
    const char* what;
    void (*change)(std::size_t i, file_spec& f);
  } cases[] = {
      {"names in capitals, downloads in digits", [](std::size_t, file_spec&) {}},
      {"names in small letters and mixed",
       [](std::size_t i, file_spec& f) {
         for (char& c : f.name) {
           if (i % 2 == 0 || &c == &f.name[0]) c = static_cast<char>(std::tolower(c));
         }
         if (i % 3 == 0) f.library = "lib" + f.library.substr(3);
       }},
      {"downloads not all digits",
       [](std::size_t i, file_spec& f) {
         const char* forms[] = {"42", "0000000000000 42", "00000000000000x9", "9999999999999999",
                                "1234567890123456"};
         f.downloads = forms[i % 5];
       }},
  };
  for (const auto& c : cases) {
    std::vector<file_spec> files = scattered_files(3000);
    for (std::size_t i = 0; i < files.size(); ++i) c.change(i, files[i]);
    const outcome along_key =
        run(ending::normal, walk_kind::key_path, "tmp", 64u << 10, files, {}, settings);
    ASSERT_EQ(along_key.run.exit_code, 0) << c.what << along_key.run.err;
    const outcome physical =
        run(ending::normal, walk_kind::physical, "tmp", 64u << 10, files, {}, settings);
    EXPECT_EQ(physical.run.exit_code, 0) << c.what << physical.run.err;
    EXPECT_EQ(physical.run.out, along_key.run.out) << c.what;
    EXPECT_EQ(physical.run.err, along_key.run.err) << c.what;
    EXPECT_TRUE(physical.files == along_key.files) << c.what << ": the site or the log differs";
  }
}

// The files of scattered_files in key 1 order (library, then name), the first `sorted` of them
// kept so and the rest scattered among their places.
std::vector<file_spec> files_in_key_order(std::size_t count, std::size_t sorted) {
  std::vector<file_spec> files = scattered_files(count);
  std::sort(files.begin(), files.end(), [](const file_spec& a, const file_spec& b) {
    return a.library != b.library ? a.library < b.library : a.name < b.name;
  });
  const std::vector<file_spec> rest(files.begin() + static_cast<long>(sorted), files.end());
  for (std::size_t i = 0; i < rest.size(); ++i) files[sorted + i] = rest[(i * 389) % rest.size()];
  return files;
}

// The files of files_in_key_order, the first `swapped` of them (an even number) swapped in pairs:
// swapped / 2 of them have a key below the one before, all close to their places.
std::vector<file_spec> files_swapped_in_pairs(std::size_t count, std::size_t swapped) {
  std::vector<file_spec> files = files_in_key_order(count, count);
  for (std::size_t i = 0; i + 1 < swapped; i += 2) std::swap(files[i], files[i + 1]);
  return files;
}

TEST(physical_walk, reads_the_file_once_where_the_index_is_built_along_the_walk) {
  const bool one_processor = btrieve::processor_count() == 1;
  const std::size_t early = early_records;
  // 600 records swapped in pairs: 300 keys below their predecessor, far from key order in the
  // first records (more than one in physical_walk_share), near it over 4,800 records or more.
  const std::size_t swapped = 600;
  const std::size_t near_from = swapped / 2 * physical_walk_share;
  test_support::catalogue_options unique;
  unique.walk_key_duplicates = false;
  const test_support::catalogue_options linked;
  const struct {
    const char* what;
    std::vector<file_spec> files;
    test_support::catalogue_options catalogue;
    walk_kind walk;
    // On one processor: Step Next Indexing and Step Next Ranked calls before the pages begin (a
    // walk to the end makes one for each record after the first, and one past the last), and
    // Key Spread calls.
    std::size_t indexing_steps;
    std::size_t ranked_steps;
    std::size_t spreads;
  } cases[] = {
      {"far from key order: read once, to its end, the spread confirms the order of the chains",
       scattered_files(3000), linked, walk_kind::chosen, 3000, 0, 1},
      {"far from key order, key 1 unique: read once, to its end, no spread", scattered_files(3000),
       unique, walk_kind::chosen, 3000, 0, 0},
      {"near key order in its first records: stopped there, along key 1",
       files_in_key_order(early + 900, early + 900), linked, walk_kind::chosen, early - 1, 0, 1},
      {"near key order first, far from it after: stopped, then the physical walk",
       files_in_key_order(early + 900, early + 100), linked, walk_kind::chosen, early - 1,
       early + 900, 1},
      {"near key order, the physical walk asked for: read once, to its end",
       files_in_key_order(early + 900, early + 900), linked, walk_kind::physical, early + 900, 0,
       1},
      {"near key order, key 1 unique, the physical walk asked for: no spread",
       files_in_key_order(early + 900, early + 900), unique, walk_kind::physical, early + 900, 0,
       0},
      {"far from key order first, over the whole file just so: read to its end, no spread",
       files_swapped_in_pairs(near_from - 1, swapped), unique, walk_kind::chosen, near_from - 1, 0,
       0},
      {"far from key order first, near it over the whole file: the spread chooses, along key 1",
       files_swapped_in_pairs(near_from, swapped), unique, walk_kind::chosen, near_from, 0, 1},
  };
  for (const auto& c : cases) {
    const outcome along_key =
        run(ending::normal, walk_kind::key_path, "tmp", 64u << 10, c.files, c.catalogue);
    ASSERT_EQ(along_key.run.exit_code, 0) << c.what << along_key.run.err;
    const outcome o = run(ending::normal, c.walk, "tmp", 64u << 10, c.files, c.catalogue);
    EXPECT_EQ(o.run.exit_code, 0) << c.what << o.run.err;
    EXPECT_EQ(o.run.out, along_key.run.out) << c.what;
    EXPECT_EQ(o.run.err, along_key.run.err) << c.what;
    EXPECT_TRUE(o.files == along_key.files) << c.what << ": the site or the log differs";
    EXPECT_TRUE(o.folder_empty) << c.what;
    if (one_processor) {
      EXPECT_EQ(o.indexing_steps, c.indexing_steps) << c.what;
      EXPECT_EQ(o.ranked_steps, c.ranked_steps) << c.what;
      EXPECT_EQ(o.spreads, c.spreads) << c.what;
    } else {
      // With processors to spare the engine builds the index in a read of its own.
      EXPECT_EQ(o.indexing_steps, 0u) << c.what;
    }
  }
}

TEST(physical_walk, a_folder_without_room_for_temporary_files_sends_the_run_along_key_1) {
  const outcome along_key = run(ending::normal, walk_kind::key_path, "tmp");
  ASSERT_EQ(along_key.run.exit_code, 0) << along_key.run.err;
  const outcome o = run(ending::normal, walk_kind::physical, "missing");
  EXPECT_EQ(o.run.exit_code, 0) << o.run.err;
  EXPECT_EQ(o.run.out, along_key.run.out);
  std::map<std::string, std::string> site = o.files, expected = along_key.files;
  const std::string log = site["qx_www.log"];
  const std::string line =
      "Could not sort the catalogue in physical order: could not make a "
      "temporary file in ";
  const std::size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("/missing: No such file or directory\r\n", at), std::string::npos) << log;
  // The log differs by that line alone, and nothing else does.
  const std::size_t end = log.find("\r\n", at) + 2;
  EXPECT_EQ(log.substr(0, at) + log.substr(end), expected["qx_www.log"]);
  site.erase("qx_www.log");
  expected.erase("qx_www.log");
  EXPECT_TRUE(site == expected);
}

// A search index whose store holds 16 KiB, so that it writes runs during the walk.
constexpr std::size_t small_search_memory = 16 * 1024;

// The host's file system that, at each file it creates, notes the folders of the open files that
// have no name (temporary-folders-at-creates.txt): the search index's runs are open while its
// word parts are written, after its threads have ended, whenever those threads ran.
class noting_files : public test_support::forwarding_file_system {
 public:
  noting_files() : forwarding_file_system(dos::host_files()) {}

  std::unique_ptr<dos::byte_sink> create(const std::string& path) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      note_unnamed_folders(folders_, "temporary-folders-at-creates.txt");
    }
    return inner_.create(path);
  }

 private:
  std::mutex lock_;
  std::set<std::string> folders_;
};

// The lines of the note files, as one set.
std::set<std::string> noted_lines(const test_support::scratch_dir& dir,
                                  std::initializer_list<const char*> notes) {
  std::set<std::string> lines;
  for (const char* note : notes) {
    if (!dir.exists(note)) continue;
    std::istringstream in(dir.read(note));
    for (std::string line; std::getline(in, line);) lines.insert(line);
  }
  return lines;
}

TEST(temporary_files, go_to_tmpdir_outside_the_site_else_to_the_folder_that_holds_the_site) {
  const struct {
    const char* what;
    const char* websub;
    const char* tmpdir;    // as TMPDIR gives it, relative to the run's folder
    const char* walk;      // physical: the walk's runs and the search's; key: the search's alone
    const char* expected;  // the folder of the unnamed files, relative to the run's folder
  } cases[] = {
      {"TMPDIR unset", "site", nullptr, "physical", ""},
      {"TMPDIR empty", "site", "", "physical", ""},
      {"TMPDIR outside the site", "site", "tmp", "physical", "tmp"},
      {"TMPDIR inside the site", "site", "site/tmp", "physical", ""},
      {"TMPDIR the site itself", "site", "site", "physical", ""},
      {"TMPDIR unset, the site deeper", "web/site", nullptr, "physical", "web"},
      {"the search's alone, TMPDIR unset", "site", nullptr, "key", ""},
      {"the search's alone, TMPDIR outside", "site", "tmp", "key", "tmp"},
      {"the search's alone, TMPDIR inside", "site", "site/tmp", "key", ""},
  };
  for (const auto& c : cases) {
    test_support::scratch_dir dir;
    test_support::write_catalogue(dir.path(), libraries(), scattered_files(3000));
    dir.write("qx_www.cfg",
              std::string("WEBSUB=") + c.websub + "\nLIBLIST=index.htm\nLIBSUB=libs\nSEARCH=YES\n");
    dir.make_dir("tmp");
    dir.make_dir("web");
    dir.make_dir(c.websub);
    dir.make_dir(std::string(c.websub) + "/tmp");
    const std::string real = std::filesystem::canonical(dir.path()).string();
    const auto run = test_support::run_in_process(dir.path(), [&](run_options& options) {
      options.walk = walk_options_from(c.tmpdir, c.walk, "65536");
      if (c.tmpdir != nullptr && *c.tmpdir != '\0') {
        options.walk.temporary_folder = real + "/" + c.tmpdir;
      }
      options.search.memory_bytes = small_search_memory;
      options.record_manager = new ending_manager;
      options.files = new noting_files;
      options.clock = [] { return run_moment; };
    });
    EXPECT_EQ(run.exit_code, 0) << c.what << run.err;
    const std::string expected = *c.expected == '\0' ? real : real + "/" + c.expected;
    // One folder, that one, holds the physical walk's runs (open at the look-ups of libraries)
    // and the search index's (open while its parts are written).
    EXPECT_EQ(noted_lines(dir, {"temporary-folders.txt", "temporary-folders-at-creates.txt"}),
              std::set<std::string>{expected})
        << c.what;
    for (const char* folder : {"site", "site/tmp", "tmp", "web"}) {
      if (!dir.exists(folder)) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("qx_www.", 0), std::string::npos) << c.what << ": " << entry.path();
      }
    }
  }
}

}  // namespace
