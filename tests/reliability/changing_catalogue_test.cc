// A catalogue file that changes while qx_www reads it: galfilf.dat cut shorter, grown, given a new
// modification time, or written anew in place (as cp over it does) with another valid catalogue of
// the same size (also with its modification time put back) or of another size, between its open and
// the walk, during the key index build and during the walk, with the engine's reading threads and
// pinned to one processor, along key 1 and in physical order (run/catalogue_walk.h). Every run must
// end with 90 and one journal line naming the file, never a signal or a hang; a new file renamed
// over the catalogue leaves the open one as it was, and the run writes the site byte for byte as
// an undisturbed run does. The same changes under btrutil stat and save (in physical order and
// along each key), at reads early and late in their walks: exit 1 with a message naming the file
// and no output left, or, renamed over, the output of an undisturbed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "btrieve/file.h"
#include "btrieve/parallel.h"
#include "btrieve/record_manager.h"
#include "catalog/btv.h"
#include "run/run.h"
#include "tests/btrieve/page_sources.h"
#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/file_change.h"
#include "tests/support/in_process.h"
#include "tests/support/program_run.h"
#include "tools/commands.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;

using change = test_support::file_change;

enum class stage { before_walk, index_build, walk };

using row = test_support::file_change_case;

const row changes[] = {
    {"cut_to_nothing", change::cut_to_nothing},
    {"cut_within_control_record", change::cut_within_control_record},
    {"cut_by_half", change::cut_by_half},
    {"grown_by_a_page", change::grown_by_a_page},
    {"modification_time_only", change::modification_time_only},
    {"rewritten_same_size", change::rewritten_same_size},
    {"rewritten_same_size_time_kept", change::rewritten_same_size_time_kept},
    {"rewritten_other_size", change::rewritten_other_size},
    {"renamed_over", change::renamed_over},
};

const stage stages[] = {stage::before_walk, stage::index_build, stage::walk};
const char* stage_name(stage s) {
  return s == stage::before_walk   ? "between open and walk"
         : s == stage::index_build ? "during the index build"
                                   : "during the walk";
}

// Enough files for a key index built in parts (over 4,096 pages of four records), stored in an
// order far from key order, so that the walk is read ahead where there are processors.
std::vector<file_spec> catalogue_files(std::size_t count, char tag) {
  std::vector<file_spec> files;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = (i * 7919) % count;
    char name[32];
    std::snprintf(name, sizeof name, "%c%06zu.ZIP", tag, n);
    files.push_back({"LIB" + std::to_string(n % 10), name, "1030916", "0000000000000001",
                     static_cast<std::int32_t>(n), "File " + std::to_string(n) + "\r"});
  }
  return files;
}

std::vector<library_spec> libraries() {
  std::vector<library_spec> out;
  for (int i = 0; i < 10; ++i)
    out.push_back({"LIB" + std::to_string(i), "Library", 0, "", "", 0, {}});
  return out;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the child does: the file, the replacements, and the moment.
struct plan {
  change what = change::cut_to_nothing;
  stage when = stage::before_walk;
  std::string target = "galfilf.dat";
  std::string same_size, other_size;  // replacement files' bytes
  std::size_t size = 0;               // the target's size
};
plan child_plan;
std::atomic<long> hook_reads{-1};  // counting while the index is built; -1: not armed

void make_change() {
  const plan& p = child_plan;
  const std::string& path = p.target;
  std::ofstream("changed.mark") << "changed";
  (void)test_support::make_file_change(p.what, path, p.size, 4096, p.same_size, p.other_size);
}

// galfilf.dat is read in several runs of pages, galfill.dat in one: the change comes before the
// fourth of the one and before the first of the other. The engine's files are read through
// counting_opener, which calls this before every read of their pages.
void on_page_read() {
  const long at = child_plan.target == "galfilf.dat" ? 3 : 0;
  if (hook_reads.load() >= 0 && hook_reads.fetch_add(1) == at) make_change();
}

// btrutil: the change at the n-th page read of the command (counted from 1), marked in a file.
std::atomic<long> btrutil_reads{0};
long btrutil_change_at = 0;
void on_btrutil_read() {
  if (btrutil_reads.fetch_add(1) + 1 == btrutil_change_at) make_change();
}

// The project's engine behind a record manager that makes the change at its moment: before the
// walk's first call (Key Spread, Get First along key 1, or Step First Indexing), during the index
// build of the target's first walk (counted in page reads; a walk that builds the index along its
// steps builds it over all of them), or at the 2,000th step of the walk (Get Next along key 1, or
// Step Next Ranked or Step Next Indexing in physical order).
struct changing_manager : btrieve::record_manager {
  btrieve::engine inner{btrieve::page_access::streamed,
                        btrieve::read_ahead_mode::automatic,
                        {"", btrieve::testing::counting_opener([](long) { on_page_read(); })}};
  const std::uint8_t* files_block = nullptr;
  const std::uint8_t* target_block = nullptr;
  long next_calls = 0;
  bool target_walked = false;
  int call(int operation, std::uint8_t* block, void* data, std::uint16_t* data_length, void* key,
           std::uint8_t key_length, int key_number) override {
    if (operation == 0 && key != nullptr) {
      const char* name = static_cast<const char*>(key);
      if (std::strcmp(name, "galfilf.dat") == 0) files_block = block;
      if (child_plan.target == name) target_block = block;
    }
    const stage when = child_plan.when;
    const bool files = block != nullptr && block == files_block && operation != 0;
    const bool target = block != nullptr && block == target_block && operation != 0;
    const bool indexing =
        operation == btrieve::op_step_first_indexing || operation == btrieve::op_step_next_indexing;
    const bool first = operation == btrieve::op_get_first_key_only ||
                       operation == btrieve::op_get_first || operation == btrieve::op_key_spread ||
                       operation == btrieve::op_step_first_indexing;
    if (files && first && when == stage::before_walk) make_change();
    // The first keyed call on the target builds its index: Get First on galfilf.dat, the first
    // Get Equal on galfill.dat.
    if (target && (first || operation == 5) && !target_walked) {
      target_walked = true;
      if (when == stage::index_build) hook_reads.store(0);
    }
    const bool step = operation == btrieve::op_get_next ||
                      operation == btrieve::op_step_next_ranked ||
                      operation == btrieve::op_step_next_indexing;
    if (files && step && ++next_calls == 2000 && when == stage::walk) make_change();
    const int s = inner.call(operation, block, data, data_length, key, key_length, key_number);
    // (The walk that builds the index asks each record's position between its steps.)
    if (!(files && (indexing || operation == btrieve::op_get_position))) hook_reads.store(-1);
    return s;
  }
};

class changing_catalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new test_support::scratch_dir;
    test_support::write_catalogue(pristine_->path(), libraries(), catalogue_files(17000, 'A'));
    test_support::scratch_dir spare;
    test_support::write_catalogue(spare.path(), libraries(), catalogue_files(17000, 'B'));
    same_size_ = new std::string(read_bytes(spare / "galfilf.dat"));
    std::vector<library_spec> retitled = libraries();
    for (library_spec& l : retitled) l.title = "Another title";
    test_support::write_catalogue(spare.path(), retitled, catalogue_files(6000, 'C'));
    other_size_ = new std::string(read_bytes(spare / "galfilf.dat"));
    same_size_libraries_ = new std::string(read_bytes(spare / "galfill.dat"));
    test_support::write_catalogue(spare.path(), {libraries()[0]}, {});
    other_size_libraries_ = new std::string(read_bytes(spare / "galfill.dat"));
  }

  static void TearDownTestSuite() {
    delete pristine_;
    pristine_ = nullptr;
  }

  struct result {
    test_support::program_result run;
    bool changed = false;  // the change was made
    std::string journal;
    std::map<std::string, std::string> site;
  };

  result run(const plan* p, bool one_processor, walk_kind walk) {
    test_support::scratch_dir dir;
    for (const char* name : {"galfilf.dat", "galfill.dat"}) {
      std::filesystem::copy_file(*pristine_ / name, dir / name);
    }
    dir.write("qx_www.cfg", "WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nINCFILESIZE=YES\n");
    dir.make_dir("site/libs");
    plan chosen = p != nullptr ? *p : plan{};
    const bool libraries_file = chosen.target == "galfill.dat";
    chosen.same_size = libraries_file ? *same_size_libraries_ : *same_size_;
    chosen.other_size = libraries_file ? *other_size_libraries_ : *other_size_;
    chosen.size = std::filesystem::file_size(dir / chosen.target);
    EXPECT_EQ(chosen.size, chosen.same_size.size());
    const bool disturb = p != nullptr;
    result r;
    r.run = test_support::run_in_process(
        dir.path(),
        [&](run_options& options) {
          if (one_processor) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            ::sched_setaffinity(0, sizeof set, &set);
          }
          child_plan = chosen;
          options.walk.kind = walk;
          if (disturb) options.record_manager = new changing_manager;
        },
        60);
    r.changed = dir.exists("changed.mark");
    if (dir.exists("CATASTRO.TXT")) r.journal = dir.read("CATASTRO.TXT");
    for (const auto& [name, bytes] : dir.files()) {
      if (name.rfind("site/", 0) == 0) r.site[name] = bytes;
    }
    return r;
  }

  static test_support::scratch_dir* pristine_;  // the catalogue every run starts from
  static std::string* same_size_;
  static std::string* other_size_;
  static std::string* same_size_libraries_;
  static std::string* other_size_libraries_;
};

test_support::scratch_dir* changing_catalogue::pristine_ = nullptr;
std::string* changing_catalogue::same_size_ = nullptr;
std::string* changing_catalogue::other_size_ = nullptr;
std::string* changing_catalogue::same_size_libraries_ = nullptr;
std::string* changing_catalogue::other_size_libraries_ = nullptr;

TEST_F(changing_catalogue, every_change_at_every_stage_ends_90_naming_the_file) {
  const result reference = run(nullptr, false, walk_kind::key_path);
  ASSERT_EQ(reference.run.exit_code, 0) << reference.run.out << reference.run.err;
  ASSERT_TRUE(reference.site.count("site/index.htm"));
  const result physical = run(nullptr, false, walk_kind::physical);
  EXPECT_TRUE(physical.site == reference.site) << "the walks write different sites";
  for (const char* target : {"galfilf.dat", "galfill.dat"}) {
    for (auto [one_processor, walk] : {std::pair{true, walk_kind::key_path},
                                       {true, walk_kind::physical},
                                       {false, walk_kind::key_path},
                                       {false, walk_kind::physical}}) {
      for (stage when : stages) {
        // galfill.dat is small enough to be read whole at its open: its index build reads nothing
        // of the file, so there is no moment inside it.
        if (std::string(target) == "galfill.dat" && when == stage::index_build) continue;
        for (const row& c : changes) {
          const std::string label =
              std::string(target) + " " + c.name + " " + stage_name(when) +
              (one_processor ? ", one processor" : ", reading threads") +
              (walk == walk_kind::physical ? ", physical order" : ", along key 1");
          plan p;
          p.what = c.what;
          p.when = when;
          p.target = target;
          const result r = run(&p, one_processor, walk);
          ASSERT_TRUE(r.changed) << label << ": the moment of the change never came";
          EXPECT_EQ(r.run.err.find("Sanitizer"), std::string::npos) << label << r.run.err;
          if (c.what == change::renamed_over) {
            EXPECT_EQ(r.run.exit_code, 0) << label << "\n" << r.run.err;
            EXPECT_TRUE(r.site == reference.site) << label << ": the site differs";
            EXPECT_EQ(r.journal, "") << label;
            continue;
          }
          EXPECT_EQ(r.run.exit_code, 90) << label << "\n" << r.run.err;
          const auto entries = test_support::journal_entries(r.journal);
          ASSERT_EQ(entries.size(), 1u) << label << ": journal " << r.journal;
          EXPECT_TRUE(entries[0].stamped) << label;
          EXPECT_NE(entries[0].message.find("ERROR 2 ON FILE \"" + std::string(target) + "\""),
                    std::string::npos)
              << label << ": " << entries[0].message;
        }
      }
    }
  }
}

}  // namespace

namespace {

struct btrutil_command {
  const char* name;
  std::vector<std::string> args;
  std::vector<long> moments;  // page reads before which the change comes
};

TEST_F(changing_catalogue, btrutil_ends_1_naming_the_file) {
  // Reads early and late in the walk over the file (one read fetches up to 64 pages) and, along a
  // key, among the records read in key order after the index is built.
  const std::vector<btrutil_command> commands = {
      {"stat", {"galfilf.dat"}, {1, 3, 40}},
      {"save", {"galfilf.dat", "out.seq"}, {1, 3, 40}},
      {"save along key 1", {"galfilf.dat", "out.seq", "--key", "1"}, {3, 2000}},
  };
  test_support::scratch_dir dir;
  const std::string original = read_bytes(*pristine_ / "galfilf.dat");
  ASSERT_EQ(original.size(), same_size_->size());
  dir.write("pristine.dat", original);
  auto run = [&](const btrutil_command& command, const plan* p, long at) {
    std::filesystem::copy_file(dir / "pristine.dat", dir / "galfilf.dat",
                               std::filesystem::copy_options::overwrite_existing);
    std::remove((dir / "out.seq").c_str());
    std::remove((dir / "changed.mark").c_str());
    plan chosen = p != nullptr ? *p : plan{};
    chosen.same_size = *same_size_;
    chosen.other_size = *other_size_;
    chosen.size = original.size();
    return test_support::run_child(dir.path(), 60, [&] {
      child_plan = chosen;
      btrieve::source_options sources;
      if (p != nullptr) {
        btrutil_change_at = at;
        sources.open_pages = btrieve::testing::counting_opener([](long) { on_btrutil_read(); });
      }
      const int code = command.args.size() == 1 ? btrutil::stat_command(command.args, sources)
                                                : btrutil::save_command(command.args, sources);
      std::fflush(nullptr);
      std::_Exit(code);
    });
  };
  int changed_runs = 0;
  for (const btrutil_command& command : commands) {
    const auto reference = run(command, nullptr, 0);
    ASSERT_EQ(reference.exit_code, 0) << command.name << reference.err;
    const std::string reference_output = dir.exists("out.seq") ? dir.read("out.seq") : "";
    // Reads in the walk's first stretch, in its middle and (along a key) among the records.
    for (long at : command.moments) {
      for (const row& c : changes) {
        const std::string label =
            std::string(command.name) + ", " + c.name + " at read " + std::to_string(at);
        plan p;
        p.what = c.what;
        const auto r = run(command, &p, at);
        if (!dir.exists("changed.mark")) {
          // The command read fewer pages than that: it must have done as without a change.
          EXPECT_EQ(r.exit_code, 0) << label << r.err;
          continue;
        }
        ++changed_runs;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << label << r.err;
        if (c.what == change::renamed_over) {
          EXPECT_EQ(r.exit_code, 0) << label << r.err;
          EXPECT_EQ(r.out, reference.out) << label;
          if (!reference_output.empty()) {
            EXPECT_TRUE(dir.exists("out.seq") && dir.read("out.seq") == reference_output) << label;
          }
          continue;
        }
        EXPECT_EQ(r.exit_code, 1) << label << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.rfind("btrutil: galfilf.dat: status 2: ", 0), 0u) << label << ": " << r.err;
        EXPECT_FALSE(dir.exists("out.seq")) << label << ": output left behind";
      }
    }
  }
  EXPECT_GT(changed_runs, 6 * 8);
}

}  // namespace
