// A run that ends from inside late in the walk while the search index's threads are busy writing
// its blocks and spilling its postings (24,000 files, SEARCH=YES): a record near the end that reads
// as damaged (status 2: exit 90 through the fatal handler), and the last library's page that
// cannot be made (exit 1). Run many times, every run must end as the same run without the search
// page ends: the same exit code, journal, standard error and console, never a crash, a hang or a
// sanitizer's report, and no temporary file left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "btrieve/operation.h"
#include "btrieve/record_manager.h"
#include "btrieve/status.h"
#include "catalog/btv.h"
#include "dos/clock.h"
#include "run/run.h"
#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/in_process.h"
#include "tests/support/program_run.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;

constexpr std::size_t file_count = 24000;

std::vector<file_spec> catalogue_files() {
  std::vector<file_spec> files;
  for (std::size_t i = 0; i < file_count; ++i) {
    const std::size_t n = (i * 7919) % file_count;
    char name[32];
    std::snprintf(name, sizeof name, "G%06zu.ZIP", n);
    files.push_back({"LIB" + std::to_string(n % 40), name, "1030916", "0000000000000001",
                     static_cast<std::int32_t>(n),
                     "Game number " + std::to_string(n) + " level editor word" +
                         std::to_string(n % 997) + "\rShareware upload " + std::to_string(n % 53) +
                         " from the board\r"});
  }
  // Stored in key order: the walk along key 1 then reads on without the engine's read-ahead
  // threads, so that the index's threads are the only others.
  std::sort(files.begin(), files.end(), [](const file_spec& a, const file_spec& b) {
    return a.library != b.library ? a.library < b.library : a.name < b.name;
  });
  return files;
}

std::vector<library_spec> libraries() {
  std::vector<library_spec> out;
  for (int i = 0; i < 40; ++i) {
    out.push_back({"LIB" + std::to_string(i), "Library", 0, "", "", 0, {}});
  }
  return out;
}

// The engine behind a record manager that answers a step late in the walk as the engine answers a
// record it finds damaged, at the same step every time.
struct damaging_manager : btrieve::record_manager {
  btrieve::engine inner;
  long damaged_step = 0;  // of the walk along key 1; 0: none
  const std::uint8_t* files_block = nullptr;
  long steps = 0;
  int call(int operation, std::uint8_t* block, void* data, std::uint16_t* data_length, void* key,
           std::uint8_t key_length, int key_number) override {
    if (operation == btrieve::op_open && key != nullptr &&
        std::strcmp(static_cast<const char*>(key), "galfilf.dat") == 0) {
      files_block = block;
    }
    if (block != nullptr && block == files_block && operation == btrieve::op_get_next &&
        ++steps == damaged_step) {
      return btrieve::status_io_error;
    }
    return inner.call(operation, block, data, data_length, key, key_length, key_number);
  }
};

class fatal_during_search : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new test_support::scratch_dir;
    test_support::write_catalogue(pristine_->path(), libraries(), catalogue_files());
  }
  static void TearDownTestSuite() {
    delete pristine_;
    pristine_ = nullptr;
  }

  struct ending {
    const char* what;
    long damaged_step;
    const char* folder_in_place;  // a folder where the run would write this page
    int exit_code;
  };

  struct result {
    test_support::program_result run;
    std::string journal;
    bool temporary_empty = false;
  };

  static result run(const ending& c, bool search) {
    test_support::scratch_dir dir;
    for (const char* name : {"galfilf.dat", "galfill.dat"}) {
      std::filesystem::copy_file(*pristine_ / name, dir / name);
    }
    dir.write("qx_www.cfg", std::string("WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\n") +
                                (search ? "SEARCH=YES\n" : ""));
    dir.make_dir("site/libs");
    dir.make_dir("tmp");
    if (*c.folder_in_place != '\0') dir.make_dir(c.folder_in_place);
    const std::string tmp = dir / "tmp";
    result r;
    r.run = test_support::run_in_process(
        dir.path(),
        [&](run_options& options) {
          // Four threads whatever the processors, and a store of 64 KiB that spills all along.
          options.search.threads = 4;
          options.search.memory_bytes = 64 * 1024;
          options.walk = walk_options_from(tmp.c_str(), "key", nullptr);
          auto* manager = new damaging_manager;
          manager->damaged_step = c.damaged_step;
          options.record_manager = manager;
          options.clock = [] { return std::time_t{1000000000}; };
        },
        120);
    if (dir.exists("CATASTRO.TXT")) r.journal = dir.read("CATASTRO.TXT");
    r.temporary_empty = std::filesystem::is_empty(tmp);
    return r;
  }

  static test_support::scratch_dir* pristine_;
};

test_support::scratch_dir* fatal_during_search::pristine_ = nullptr;

TEST_F(fatal_during_search, ends_every_time_as_the_run_without_the_search_page_ends) {
  const ending endings[] = {
      {"a damaged record", 22000, "", 90},
      // LIB9, the last library along key 1, begins at the 23,401st file.
      {"a library page that cannot be made", 0, "site/libs/lib9.htm", 1},
  };
  for (const ending& c : endings) {
    const result without = run(c, false);
    ASSERT_EQ(without.run.exit_code, c.exit_code) << c.what << "\n" << without.run.err;
    if (c.exit_code == 90) {
      const auto reference = test_support::journal_entries(without.journal);
      ASSERT_EQ(reference.size(), 1u) << without.journal;
      ASSERT_NE(reference[0].message.find("ERROR 2 ON FILE \"galfilf.dat\""), std::string::npos)
          << reference[0].message;
    } else {
      // The folder in the page's place makes the program try to make the pages' folder anew.
      ASSERT_NE(without.run.out.find("ERROR: could not mkdir(site/libs)"), std::string::npos);
    }
    for (int i = 0; i < 12; ++i) {
      const result r = run(c, true);
      ASSERT_EQ(r.run.exit_code, c.exit_code) << c.what << ", run " << i << "\n" << r.run.err;
      EXPECT_EQ(r.run.err, without.run.err) << c.what << ", run " << i;
      EXPECT_EQ(r.run.out, without.run.out) << c.what << ", run " << i;
      EXPECT_EQ(r.journal, without.journal) << c.what << ", run " << i;
      EXPECT_TRUE(r.temporary_empty) << c.what << ", run " << i;
    }
  }
}

}  // namespace
