// Memory running out, anywhere in a run of either program: it ends with a defined exit code, never
// a signal. qx_www ends 0 with its whole site, or 90 through the memory notice (or another fatal
// error) with its journal line; btrutil ends 0, or 1 with its message, leaving its outputs whole.
//
// Two ways: the N-th allocation failed in test-only variants of the programs, for every N of a
// small run (also in the sanitizer build); and address-space limits from the smallest at which
// qx_www starts up to a full run (not under the sanitizers, which cannot run under them).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/program_run.h"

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
  const auto journal = test_support::journal_entries(dir.exists("CATASTRO.TXT") ? dir.read("CATASTRO.TXT") : std::string());
  if (r.exit_code == 90) {
    ASSERT_EQ(journal.size(), 1u) << what << "\n" << r.err;
    EXPECT_TRUE(journal[0].stamped) << what;
  } else {
    EXPECT_TRUE(journal.empty()) << what;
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

TEST(memory, btrutil_with_each_allocation_failed_in_turn) {
  const std::string program = test_support::build_path("tests/btrutil_failing_new");
  const std::string description =
      "record=8 variable=n key=1 page=512\n"
      "position=1 length=4 duplicates=n modifiable=n type=integer alternate=n manual=n null=n "
      "segment=n\n";
  const std::string records = "8,\x01\0\0\0abcd\r\n8,\x02\0\0\0efgh\r\n\x1A"s;
  struct command {
    std::vector<std::string> args;
    const char* output;
  };
  const command commands[] = {
      {{"create", "f.dat", "f.des"}, "f.dat"},
      {{"load", "f.seq", "g.dat"}, "g.dat"},
      {{"save", "g.dat", "out.seq", "--key", "0"}, "out.seq"},
      {{"stat", "--json", "g.dat"}, nullptr},
  };
  for (const auto& c : commands) {
    scratch_dir reference;
    auto setup = [&](const scratch_dir& dir) {
      dir.write("f.des", description);
      dir.write("f.seq", records);
      ASSERT_EQ(test_support::run_program(test_support::build_path("btrutil"),
                                          {"create", "g.dat", "f.des"}, dir.path())
                    .exit_code,
                0);
      dir.write("out.seq", "old");
    };
    setup(reference);
    const auto before = reference.files();
    auto full = run_failing(program, c.args, reference.path(), 0);
    ASSERT_EQ(full.exit_code, 0) << full.err;
    const auto after = reference.files();
    long n = 1;
    for (; n < most_allocations; ++n) {
      scratch_dir dir;
      setup(dir);
      auto r = run_failing(program, c.args, dir.path(), n);
      const std::string what = c.args[0] + ", allocation " + std::to_string(n);
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << what << ": exit " << r.exit_code
                                                        << "\n"
                                                        << r.err;
      if (r.exit_code == 1) {
        EXPECT_NE(r.err.find("btrutil: "), std::string::npos) << what;
        const auto files = dir.files();
        EXPECT_TRUE(files == before) << what << ": a refused command changed " << listing(files);
      } else {
        const auto files = dir.files();
        EXPECT_TRUE(files == after) << what << ": " << listing(files);
      }
      if (!allocation_failed(r)) break;
    }
    EXPECT_LT(n, most_allocations);
    RecordProperty("allocations_of_" + c.args[0], std::to_string(n - 1));
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(memory, address_space_limits) { GTEST_SKIP() << "the sanitizers cannot run under a limit"; }
#else
program_result run_limited(const scratch_dir& dir, rlim_t limit) {
  const std::string program = test_support::build_path("qx_www");
  return test_support::run_child(dir.path(), 60, [&] {
    const rlimit l{limit, limit};
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(program.c_str(), argv);
  });
}

bool started(const program_result& r) {
  return r.out.rfind(test_support::opening_line, 0) == 0;
}

// The smallest limit, to a page, in [low, high] at which the predicate holds for a run (which it
// does at high and is taken to do above any limit at which it holds).
rlim_t smallest_limit(rlim_t low, rlim_t high, bool (*holds)(const program_result&)) {
  constexpr rlim_t page = 4096;
  while (high - low > page) {
    const rlim_t middle = (low + (high - low) / 2) / page * page;
    scratch_dir dir;
    prepare_site(dir);
    if (holds(run_limited(dir, middle))) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return high;
}

TEST(memory, address_space_limits) {
  const auto site = full_run(test_support::build_path("qx_www"));
  constexpr rlim_t ample = rlim_t{4} << 30;
  {
    scratch_dir dir;
    prepare_site(dir);
    ASSERT_EQ(run_limited(dir, ample).exit_code, 0) << "a full run under a limit of 4 GiB";
  }
  const rlim_t start = smallest_limit(0, ample, started);
  const rlim_t full =
      smallest_limit(start, ample, [](const program_result& r) { return r.exit_code == 0; });
  ASSERT_LE(start, full);
  // Every page above the start for a while, then steps across to the full run.
  std::vector<rlim_t> limits;
  for (rlim_t l = start; l < full && l < start + 64 * 4096; l += 4096) limits.push_back(l);
  const rlim_t step = std::max<rlim_t>((full - start) / 64, 4096);
  for (rlim_t l = start; l <= full; l += step) limits.push_back(l);
  limits.push_back(full);
  long memory_notices = 0;
  for (rlim_t limit : limits) {
    scratch_dir dir;
    prepare_site(dir);
    auto r = run_limited(dir, limit);
    const std::string what = "limit " + std::to_string(limit);
    check_site_run(r, dir, site, what);
    if (HasFatalFailure()) return;
    if (r.exit_code == 90) ++memory_notices;
  }
  RecordProperty("smallest_limit_to_start", std::to_string(start));
  RecordProperty("smallest_limit_for_a_full_run", std::to_string(full));
  EXPECT_GT(memory_notices, 0) << "no limit ran short of memory between " << start << " and "
                               << full;
}
#endif

}  // namespace
