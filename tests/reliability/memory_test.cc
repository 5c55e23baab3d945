// Memory running out, anywhere in a run of either program: it ends with a defined exit code, never
// a signal. qx_www ends 0 with its whole site, or 90 through the memory notice (or another fatal
// error) with its journal line; btrutil ends 0, or 1 with its message, leaving its outputs whole.
//
// Two ways: the N-th allocation failed in test-only variants of the programs, for every N of a
// small run (also in the sanitizer build); and address-space limits, in steps of 16 KiB from the
// smallest at which the loader can start the program up to a full run, for qx_www and for each of
// btrutil's commands tried (not under the sanitizers, which cannot run under them). Just above the
// loader's need the runtime has no reserve for exceptions left, so a shortage there cannot even be
// thrown: that band must end as cleanly as any other.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/program_run.h"
#include "tests/support/sqlite_form.h"

namespace {

using namespace std::string_literals;
using test_support::program_result;
using test_support::scratch_dir;

const char memory_message[] = "There is not enough memory to continue.";

void prepare_site(const scratch_dir& dir) {
  test_support::write_catalogue(
      dir.path(),
      {{"games", "Games", 0, "", "", 2, {"A note", "", "", "", ""}},
       {"utils", "Utilities", 0, "", "", 1, {}}},
      {{"games", "CHESS.ZIP", "1030916", "0000000000000042", 1234, "Chess\r<b>&\r"},
       {"games", "GO.ZIP", "1030915", "0000000000000007", 99, "Go\r"},
       {"utils", "ZIP.EXE", "1030914", "0000000000000001", 5, "Zip\r"}});
  dir.write("qx_www.cfg",
            "WEBSUB=web\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nINCFILEDATE=YES\r\n"
            "INCFILESIZE=YES\r\nINCFILEDLDS=YES\r\nINCFILECNT=YES\r\nACCESS=DIRECT\r\n"
            "LIBHEAD=head.htm\r\nFILEFOOT=foot.htm\r\nASCMFL=files.txt\r\nCHARSET=UTF-8\r\n");
  dir.make_dir("web");
  dir.write("head.htm", "<HTML><BODY>\r\n");
  dir.write("foot.htm", "</BODY></HTML>\r\n");
  dir.write("files.txt", std::string(1500, 'x'));
}

program_result run_failing(const std::string& program, const std::vector<std::string>& args,
                           const std::string& directory, long n) {
  return test_support::run_child(directory, 60, [&] {
    setenv("QX_FAIL_ALLOCATION", std::to_string(n).c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
  });
}

// The files of a folder by name and size, to show what differs.
std::string listing(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [name, bytes] : files) out += name + " (" + std::to_string(bytes.size()) + ") ";
  return out;
}

bool allocation_failed(const program_result& r) {
  return r.err.find("failing_new: allocation ") != std::string::npos;
}

// Checks one run of qx_www that may have run short of memory against the site of a full run.
void check_site_run(const program_result& r, const scratch_dir& dir,
                    const std::map<std::string, std::string>& full_site, const std::string& what) {
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 90)
      << what << ": exit " << r.exit_code << " (-1: a signal or a hang)\n"
      << r.out << r.err;
  const auto journal = test_support::journal_entries(
      dir.exists("CATASTRO.TXT") ? dir.read("CATASTRO.TXT") : std::string());
  if (r.exit_code == 90) {
    ASSERT_EQ(journal.size(), 1u) << what << "\n" << r.err;
    EXPECT_TRUE(journal[0].stamped) << what;
  } else {
    EXPECT_TRUE(journal.empty()) << what << ": exit " << r.exit_code << "\n" << r.out << r.err;
  }
  if (r.exit_code == 0) {
    const auto files = dir.files();
    EXPECT_TRUE(files == full_site) << what << ": exit 0, the site differs: " << listing(files);
  }
}

std::map<std::string, std::string> full_run(const std::string& program) {
  scratch_dir dir;
  prepare_site(dir);
  auto r = test_support::run_program(program, {}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return dir.files();
}

constexpr long most_allocations = 100000;

TEST(memory, qx_www_with_each_allocation_failed_in_turn) {
  const std::string program = test_support::build_path("tests/qx_www_failing_new");
  const auto site = full_run(program);
  const std::string full_log = site.at("qx_www.log");
  long n = 1;
  long memory_notices = 0;
  long notices_with_a_log = 0;
  for (; n < most_allocations; ++n) {
    scratch_dir dir;
    prepare_site(dir);
    auto r = run_failing(program, {}, dir.path(), n);
    const std::string what = "allocation " + std::to_string(n);
    check_site_run(r, dir, site, what);
    if (HasFatalFailure()) return;
    if (!allocation_failed(r)) {
      EXPECT_EQ(r.exit_code, 0) << what;
      break;  // past the run's last allocation
    }
    if (r.exit_code == 90) {
      const auto journal = test_support::journal_entries(dir.read("CATASTRO.TXT"));
      EXPECT_EQ(journal[0].message, memory_message) << what;
      ++memory_notices;
      // The log keeps everything written before the shortage: the start of a full run's log.
      const std::string log = dir.exists("qx_www.log") ? dir.read("qx_www.log") : "";
      EXPECT_EQ(full_log.compare(0, log.size(), log), 0) << what << "\n" << log;
      if (log.size() > 0) ++notices_with_a_log;
    }
  }
  EXPECT_GT(notices_with_a_log, 0) << "no shortage came after the log was begun";
  EXPECT_LT(n, most_allocations);
  EXPECT_GT(memory_notices, 0);
  RecordProperty("allocations_of_the_run", std::to_string(n - 1));
}

// The same board with its catalogue in the SQLite form alone: a shortage anywhere on the way (the
// snapshot, the definition, the key index, the records read ahead) ends the run as a shortage
// does, and a run that gets its memory writes the site of the Btrieve files. Every seventh
// allocation is failed, which keeps the runs few while the snapshot's many small ones are still
// met.
void prepare_sqlite_site(const scratch_dir& dir) {
  prepare_site(dir);
  for (const char* name : {"galfilf", "galfill"}) {
    ASSERT_EQ(test_support::convert_to_sqlite_form(dir / (std::string(name) + ".dat"),
                                                   dir / (std::string(name) + ".db")),
              "");
    std::filesystem::remove(dir / (std::string(name) + ".dat"));
  }
}

TEST(memory, qx_www_on_the_sqlite_form_with_allocations_failed) {
  constexpr long stride = 7;
  const std::string program = test_support::build_path("tests/qx_www_failing_new");
  scratch_dir full;
  prepare_sqlite_site(full);
  ASSERT_EQ(test_support::run_program(program, {}, full.path()).exit_code, 0);
  const auto site = full.files();
  long n = 1;
  long memory_notices = 0;
  for (; n < most_allocations; n += stride) {
    scratch_dir dir;
    prepare_sqlite_site(dir);
    auto r = run_failing(program, {}, dir.path(), n);
    const std::string what = "allocation " + std::to_string(n);
    check_site_run(r, dir, site, what);
    if (HasFatalFailure()) return;
    if (!allocation_failed(r)) {
      EXPECT_EQ(r.exit_code, 0) << what;
      break;  // past the run's last allocation
    }
    if (r.exit_code == 90) {
      const auto journal = test_support::journal_entries(dir.read("CATASTRO.TXT"));
      EXPECT_EQ(journal[0].message, memory_message) << what;
      ++memory_notices;
    }
  }
  EXPECT_LT(n, most_allocations);
  EXPECT_GT(memory_notices, 0);
  RecordProperty("allocations_tried", std::to_string(n / stride + 1));
}

struct btrutil_command {
  std::vector<std::string> args;
};

// The commands tried short of memory, each in a folder made by prepare_btrutil: a description, a
// sequential file, a Btrieve file made from the description and an old output to be replaced.
const std::vector<btrutil_command>& btrutil_commands() {
  static const std::vector<btrutil_command> commands = {
      {{"create", "f.dat", "f.des"}},
      {{"load", "f.seq", "g.dat"}},
      {{"save", "g.dat", "out.seq", "--key", "0"}},
      {{"stat", "--json", "g.dat"}},
  };
  return commands;
}

void prepare_btrutil(const scratch_dir& dir) {
  const std::string description =
      "record=8 variable=n key=1 page=512\n"
      "position=1 length=4 duplicates=n modifiable=n type=integer alternate=n manual=n null=n "
      "segment=n\n";
  const std::string records = "8,\x01\0\0\0abcd\r\n8,\x02\0\0\0efgh\r\n\x1A"s;
  dir.write("f.des", description);
  dir.write("f.seq", records);
  ASSERT_EQ(test_support::run_program(test_support::build_path("btrutil"),
                                      {"create", "g.dat", "f.des"}, dir.path())
                .exit_code,
            0);
  dir.write("out.seq", "old");
}

// A run of btrutil that may have run short of memory: done with the outputs of a full run, or
// refused with its message and nothing changed.
void check_btrutil_run(const program_result& r, const scratch_dir& dir,
                       const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after, const std::string& what) {
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1)
      << what << ": exit " << r.exit_code << " (-1: a signal or a hang)\n"
      << r.err;
  const auto files = dir.files();
  if (r.exit_code == 1) {
    EXPECT_NE(r.err.find("btrutil: "), std::string::npos) << what;
    EXPECT_TRUE(files == before) << what << ": a refused command changed " << listing(files);
  } else {
    EXPECT_TRUE(files == after) << what << ": " << listing(files);
  }
}

TEST(memory, btrutil_with_each_allocation_failed_in_turn) {
  const std::string program = test_support::build_path("tests/btrutil_failing_new");
  for (const auto& c : btrutil_commands()) {
    scratch_dir reference;
    prepare_btrutil(reference);
    const auto before = reference.files();
    auto full = run_failing(program, c.args, reference.path(), 0);
    ASSERT_EQ(full.exit_code, 0) << full.err;
    const auto after = reference.files();
    long n = 1;
    for (; n < most_allocations; ++n) {
      scratch_dir dir;
      prepare_btrutil(dir);
      auto r = run_failing(program, c.args, dir.path(), n);
      check_btrutil_run(r, dir, before, after, c.args[0] + ", allocation " + std::to_string(n));
      if (HasFatalFailure()) return;
      if (!allocation_failed(r)) break;
    }
    EXPECT_LT(n, most_allocations);
    RecordProperty("allocations_of_" + c.args[0], std::to_string(n - 1));
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(memory, address_space_limits) { GTEST_SKIP() << "the sanitizers cannot run under a limit"; }
#else
// The limits are swept in steps of 16 KiB: no band of that width between the loader's and a full
// run's need is left untried.
constexpr rlim_t sweep_step = 16 * 1024;
constexpr rlim_t ample = rlim_t{4} << 30;
// The loader (not the program) exits with 127 when it cannot map the libraries or their data.
constexpr int loader_failed = 127;

program_result run_limited(const std::string& program, const std::vector<std::string>& args,
                           const scratch_dir& dir, rlim_t limit) {
  return test_support::run_child(dir.path(), 60, [&] {
    // The limit is the program's own: a library preloaded into the tests (faketime's clock, for a
    // run of the suite on another day) needs memory of its own to start and, short of it, ends
    // with messages of its own. Nothing these runs write depends on the clock.
    unsetenv("LD_PRELOAD");
    const rlimit l{limit, limit};
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
  });
}

// One way to run a program under a limit: the folder it runs in, made afresh for each run, and
// what it is given.
struct limited_case {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::function<void(const scratch_dir&)> prepare;

  program_result run(const scratch_dir& dir, rlim_t limit) const {
    prepare(dir);
    return run_limited(program, args, dir, limit);
  }
};

// The smallest limit, to a page, in [low, high] at which the predicate holds for a run (which it
// does at high and is taken to do above any limit at which it holds).
rlim_t smallest_limit(const limited_case& c, rlim_t low, rlim_t high,
                      const std::function<bool(const program_result&, const scratch_dir&)>& holds) {
  constexpr rlim_t page = 4096;
  while (high - low > page) {
    const rlim_t middle = (low + (high - low) / 2) / page * page;
    scratch_dir dir;
    if (holds(c.run(dir, middle), dir)) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return high;
}

// Every limit from the first at which the loader succeeds to the first at which the run is whole,
// in sweep steps and that last one, each run checked by `check` (which records its failures with
// the limit named). The runs go four at a time.
struct sweep_result {
  rlim_t start = 0;
  rlim_t full = 0;
  std::size_t runs = 0;
};

sweep_result sweep(const limited_case& c,
                   const std::function<bool(const program_result&, const scratch_dir&)>& whole,
                   const std::function<void(const program_result&, const scratch_dir&,
                                            const std::string&)>& check) {
  sweep_result result;
  {
    scratch_dir dir;
    auto r = c.run(dir, ample);
    EXPECT_TRUE(whole(r, dir)) << c.name << ": a run under a limit of 4 GiB\n" << r.out << r.err;
    if (!whole(r, dir)) return result;
  }
  result.start = smallest_limit(c, 0, ample, [](const program_result& r, const scratch_dir&) {
    return r.exit_code != loader_failed;
  });
  result.full = smallest_limit(c, result.start, ample, whole);
  std::vector<rlim_t> limits;
  for (rlim_t l = result.start; l < result.full; l += sweep_step) limits.push_back(l);
  limits.push_back(result.full);
  result.runs = limits.size();

  // Each run's folder is kept until the checks have read it; the checks run on the test's own
  // thread, in the order of the limits.
  std::vector<std::unique_ptr<scratch_dir> > folders(limits.size());
  std::vector<program_result> results(limits.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < limits.size();) {
      folders[i] = std::make_unique<scratch_dir>();
      results[i] = c.run(*folders[i], limits[i]);
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  for (std::size_t i = 0; i < limits.size(); ++i) {
    check(results[i], *folders[i], c.name + ", limit " + std::to_string(limits[i] / 1024) + " KiB");
  }
  return result;
}

TEST(memory, qx_www_under_address_space_limits) {
  const std::string program = test_support::build_path("qx_www");
  const auto site = full_run(program);
  const limited_case c{"qx_www", program, {}, prepare_site};
  long memory_notices = 0;
  const auto result = sweep(
      c,
      [&](const program_result& r, const scratch_dir& dir) {
        return r.exit_code == 0 && dir.files() == site;
      },
      [&](const program_result& r, const scratch_dir& dir, const std::string& what) {
        check_site_run(r, dir, site, what);
        if (r.exit_code == 90) ++memory_notices;
      });
  RecordProperty("smallest_limit_to_load", std::to_string(result.start));
  RecordProperty("smallest_limit_for_a_full_run", std::to_string(result.full));
  RecordProperty("runs", std::to_string(result.runs));
  EXPECT_GT(memory_notices, 0) << "no limit ran short of memory between " << result.start << " and "
                               << result.full;
}

TEST(memory, btrutil_under_address_space_limits) {
  const std::string program = test_support::build_path("btrutil");
  for (const auto& command : btrutil_commands()) {
    const limited_case c{"btrutil " + command.args[0], program, command.args, prepare_btrutil};
    scratch_dir reference;
    prepare_btrutil(reference);
    const auto before = reference.files();
    ASSERT_EQ(test_support::run_program(program, command.args, reference.path()).exit_code, 0);
    const auto after = reference.files();
    long shortages = 0;
    const auto result = sweep(
        c,
        [&](const program_result& r, const scratch_dir& dir) {
          return r.exit_code == 0 && dir.files() == after;
        },
        [&](const program_result& r, const scratch_dir& dir, const std::string& what) {
          check_btrutil_run(r, dir, before, after, what);
          if (r.exit_code == 1) ++shortages;
        });
    RecordProperty("smallest_limit_to_load_" + command.args[0], std::to_string(result.start));
    RecordProperty("smallest_limit_for_" + command.args[0], std::to_string(result.full));
    EXPECT_GT(shortages, 0) << c.name << ": no limit ran short of memory between " << result.start
                            << " and " << result.full;
  }
}
#endif

}  // namespace
