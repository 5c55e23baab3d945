// Failing file operations: the N-th create, write or close of a run fails, for every N from the
// first until the run no longer meets a failure, and the disk fills at a range of sizes. Each run
// must end with its defined code and message; pages already reported finished must be complete;
// no run may report success after a write or close failed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "tests/support/catalogue.h"
#include "tests/support/failing_file_system.h"
#include "tests/support/in_process.h"
#include "tests/support/program_run.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;

const char closing_line[] = "Review QX_WWW.LOG for other messages.\n";

// The failing file system of the child running the program (it lives until the child ends), and
// where it leaves its counts.
test_support::failing_file_system* child_files = nullptr;
std::string counts_path;

void write_counts() {
  if (std::FILE* out = std::fopen(counts_path.c_str(), "w")) {
    std::fprintf(out, "%ld %ld %ld %lld\n", child_files->creates, child_files->writes,
                 child_files->closes, static_cast<long long>(child_files->bytes_written));
    std::fclose(out);
  }
}

struct counts {
  long creates = 0, writes = 0, closes = 0;
  long long bytes = 0;
};

struct run {
  test_support::program_result result;
  std::map<std::string, std::string> site;  // files below site/, by path
  std::string log;
  std::string journal;
  counts used;
};

// The pages of two runs that differ, by name ("" when none).
std::string differing_pages(const std::map<std::string, std::string>& a,
                            const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, bytes] : a) {
    auto other = b.find(name);
    if (other == b.end() || other->second != bytes) out += " " + name;
  }
  for (const auto& [name, bytes] : b) {
    if (!a.count(name)) out += " " + name + " (missing)";
  }
  return out;
}

struct failure {
  long create_at = 0;
  long create_count = 1;
  long write_at = 0;
  long close_at = 0;
  long long capacity = -1;
};

// Three shown libraries; the middle one's page is larger than one write of the page buffer, so a
// page takes several writes.
void write_catalogue(const std::string& dir) {
  std::vector<library_spec> libraries = {{"APPS", "Applications", 0, "", "", 2, {}},
                                         {"BIG", "A large library", 0, "", "", 120, {}},
                                         {"ZOO", "Animals", 0, "", "", 1, {}}};
  std::vector<file_spec> files;
  files.push_back({"APPS", "EDIT.ZIP", "1030916", "0000000000000003", 100, "An editor\r"});
  files.push_back({"APPS", "CALC.ZIP", "1030915", "0000000000000004", 200, "A calculator\r"});
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.ZIP", i);
    files.push_back({"BIG", name, "1030916", "0000000000000001", 1000 + i,
                     std::string(150, 'a' + i % 26) + "\r" + std::string(150, 'b') + "\r"});
  }
  files.push_back({"ZOO", "LION.GIF", "1030916", "0000000000000009", 300, "A lion\r"});
  test_support::write_catalogue(dir, libraries, files);
}

class fault_injection : public ::testing::Test {
 protected:
  run run_with(const failure& f, bool with_libsub_folder = true,
               const std::string& damaged_files = "") {
    test_support::scratch_dir dir;
    write_catalogue(dir.path());
    if (!damaged_files.empty()) dir.write("galfilf.dat", damaged_files);
    dir.write("qx_www.cfg", "WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nINCFILESIZE=YES\n");
    dir.make_dir(with_libsub_folder ? "site/libs" : "site");
    counts_path = side / "counts";
    std::remove(counts_path.c_str());
    auto result = test_support::run_in_process(
        dir.path(),
        [&f](run_options& options) {
          // Never destroyed: writers still open when the process ends (a run that ends in the
          // fatal handler) are flushed through it at exit, after every static is gone.
          auto& files = *new test_support::failing_file_system(dos::host_files());
          files.fail_create_at = f.create_at;
          files.fail_create_count = f.create_count;
          files.fail_write_at = f.write_at;
          files.fail_close_at = f.close_at;
          files.capacity = f.capacity;
          child_files = &files;
          options.files = &files;
          std::atexit(write_counts);
        },
        30);
    run r;
    r.result = result;
    for (const auto& [name, bytes] : dir.files()) {
      if (name.rfind("site/", 0) == 0) r.site[name] = bytes;
    }
    if (dir.exists("qx_www.log")) r.log = dir.read("qx_www.log");
    if (dir.exists("CATASTRO.TXT")) r.journal = dir.read("CATASTRO.TXT");
    if (std::FILE* in = std::fopen(counts_path.c_str(), "r")) {
      if (std::fscanf(in, "%ld %ld %ld %lld", &r.used.creates, &r.used.writes, &r.used.closes,
                      &r.used.bytes) != 4) {
        r.used = counts{};
      }
      std::fclose(in);
    }
    return r;
  }

  // The checks every run with a failure must pass, against the run without one.
  void check(const run& r, const run& reference, const std::string& label, bool write_failed) {
    const auto& out = r.result.out;
    const int code = r.result.exit_code;
    ASSERT_TRUE(code == 0 || code == 1) << label << ": exit " << code << "\n"
                                        << out << r.result.err;
    EXPECT_EQ(r.result.err.find("Sanitizer"), std::string::npos) << label << r.result.err;
    if (code == 0) {
      EXPECT_FALSE(write_failed) << label << ": success reported after a failed write or close";
      EXPECT_NE(out.find(closing_line), std::string::npos) << label;
    } else {
      EXPECT_EQ(out.find(closing_line), std::string::npos)
          << label << ": the closing line after a failure";
      bool defined = out.find("Could not open QX_WWW.LOG for write.\a\n") != std::string::npos ||
                     out.find("ERROR: could not mkdir(site/libs)\n") != std::string::npos ||
                     out.find("ERROR: could not open site/libs/") != std::string::npos ||
                     out.find("ERROR: could not write ") != std::string::npos;
      EXPECT_TRUE(defined) << label << ": exit 1 without its message:\n" << out;
    }
    // Every page reported finished is complete, byte for byte as in the run without failures.
    for (std::size_t at = out.find("finished "); at != std::string::npos;
         at = out.find("finished ", at + 1)) {
      std::string library = out.substr(at + 9, out.find('\n', at) - at - 9);
      // The line names the library as stored; its page is named in lower case.
      for (char& c : library) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string page = "site/libs/" + library + ".htm";
      auto found = r.site.find(page);
      auto expected = reference.site.find(page);
      ASSERT_NE(expected, reference.site.end()) << label << " " << page;
      ASSERT_NE(found, r.site.end()) << label << ": finished page missing: " << page;
      EXPECT_EQ(found->second, expected->second) << label << ": finished page incomplete: " << page;
    }
    if (code == 0 && r.site.count("site/index.htm")) {
      EXPECT_EQ(differing_pages(r.site, reference.site), "")
          << label << ": a successful run with other pages";
    }
  }

  test_support::scratch_dir side;
};

TEST_F(fault_injection, every_failing_create_write_and_close_ends_with_its_code) {
  const run reference = run_with({});
  ASSERT_EQ(reference.result.exit_code, 0) << reference.result.out << reference.result.err;
  ASSERT_EQ(reference.site.size(), 4u);
  ASSERT_GT(reference.used.creates, 0) << "the counts of the run were not left";
  ASSERT_GT(reference.used.writes, reference.used.closes) << "a page takes several writes";
  int runs = 1;
  std::map<std::string, int> outcomes;
  auto record = [&](const std::string& kind, const run& r) {
    ++runs;
    const auto& out = r.result.out;
    std::string what = "exit " + std::to_string(r.result.exit_code);
    if (out.find("Could not open QX_WWW.LOG") != std::string::npos) what += " (log not created)";
    if (out.find("could not mkdir") != std::string::npos) what += " (folder not made)";
    if (out.find("ERROR: could not open") != std::string::npos) what += " (page not created)";
    if (out.find("ERROR: could not write") != std::string::npos) what += " (file not written)";
    if (r.result.exit_code == 0 && !r.site.count("site/index.htm")) what += " (index on stdout)";
    ++outcomes[kind + ": " + what];
  };

  for (long n = 1;; ++n) {
    failure f;
    f.create_at = n;
    run r = run_with(f);
    if (n > reference.used.creates) {
      EXPECT_EQ(r.result.exit_code, 0);
      EXPECT_EQ(differing_pages(r.site, reference.site), "");
      break;
    }
    check(r, reference, "create " + std::to_string(n), false);
    if (r.result.exit_code == 0) {
      // Only the index page may fail to be created without ending the run: it went to standard
      // output instead.
      EXPECT_EQ(r.site.count("site/index.htm"), 0u) << "create " << n;
      EXPECT_NE(r.result.out.find("</OL>\n"), std::string::npos) << "create " << n;
    }
    record("create", r);
  }
  // The first page's create fails where its folder is still missing: the folder is made and the
  // create tried once more.
  for (long n = 1; n <= 3; ++n) {
    failure f;
    f.create_at = n;
    f.create_count = 2;
    run r = run_with(f, false);
    check(r, reference, "two creates from " + std::to_string(n) + " without the folder", false);
    record("two creates", r);
  }
  for (long n = 1; n <= reference.used.writes + 1; ++n) {
    failure f;
    f.write_at = n;
    run r = run_with(f);
    check(r, reference, "write " + std::to_string(n), n <= reference.used.writes);
    record("write", r);
  }
  for (long n = 1; n <= reference.used.closes + 1; ++n) {
    failure f;
    f.close_at = n;
    run r = run_with(f);
    check(r, reference, "close " + std::to_string(n), n <= reference.used.closes);
    record("close", r);
  }
  // A disk that fills: every 4000 bytes up to what the run writes, and one byte short of it.
  std::vector<long long> capacities;
  for (long long c = 0; c < reference.used.bytes; c += 4000) capacities.push_back(c);
  capacities.push_back(reference.used.bytes - 1);
  for (long long c : capacities) {
    failure f;
    f.capacity = c;
    run r = run_with(f);
    check(r, reference, "capacity " + std::to_string(c), true);
    record("full disk", r);
  }
  std::printf(
      "  %d runs; %ld creates, %ld writes, %ld closes, %lld bytes in a run without "
      "failures\n",
      runs, reference.used.creates, reference.used.writes, reference.used.closes,
      reference.used.bytes);
  for (const auto& [what, n] : outcomes) std::printf("  %4d  %s\n", n, what.c_str());
}

// The run log is the last file closed; a log that could not be written in full is a failed run,
// not one that sends the operator to read it.
TEST_F(fault_injection, a_log_that_cannot_be_written_ends_with_1_and_no_closing_line) {
  const run reference = run_with({});
  ASSERT_EQ(reference.result.exit_code, 0);
  for (bool at_close : {false, true}) {
    failure f;
    if (at_close) {
      f.close_at = reference.used.closes;
    } else {
      f.write_at = reference.used.writes;
    }
    run r = run_with(f);
    EXPECT_EQ(r.result.exit_code, 1) << r.result.out;
    EXPECT_NE(r.result.out.find("ERROR: could not write QX_WWW.LOG\n"), std::string::npos)
        << r.result.out;
    EXPECT_EQ(r.result.out.find(closing_line), std::string::npos);
    EXPECT_EQ(differing_pages(r.site, reference.site), "") << "every page was finished";
  }
}

// A run that ends in the fatal handler (galfilf.dat claims one record more than it holds) while
// a create, write or close fails: it still ends with 90 (or with 1 when the log itself could not
// be created), never with success, and the journal, when it could be written, names the file.
TEST_F(fault_injection, a_fatal_run_with_failing_files_still_ends_with_90) {
  test_support::scratch_dir made;
  write_catalogue(made.path());
  std::string damaged = made.read("galfilf.dat");
  auto* count = reinterpret_cast<std::uint8_t*>(damaged.data()) + 0x1A;
  btrieve::put_hl32(count, btrieve::get_hl32(count) + 1);

  const run reference = run_with({}, true, damaged);
  ASSERT_EQ(reference.result.exit_code, 90) << reference.result.out << reference.result.err;
  ASSERT_NE(reference.journal.find("ON FILE \"galfilf.dat\""), std::string::npos);
  int runs = 0;
  for (int kind = 0; kind < 3; ++kind) {
    const long total = kind == 0   ? reference.used.creates
                       : kind == 1 ? reference.used.writes
                                   : reference.used.closes;
    for (long n = 1; n <= total + 1; ++n) {
      failure f;
      (kind == 0 ? f.create_at : kind == 1 ? f.write_at : f.close_at) = n;
      run r = run_with(f, true, damaged);
      ++runs;
      const std::string label = std::string(kind == 0   ? "create "
                                            : kind == 1 ? "write "
                                                        : "close ") +
                                std::to_string(n);
      const bool log_not_created =
          r.result.out.find("Could not open QX_WWW.LOG for write.") != std::string::npos;
      if (log_not_created) {
        EXPECT_EQ(r.result.exit_code, 1) << label;
      } else {
        EXPECT_EQ(r.result.exit_code, 90) << label << "\n" << r.result.out << r.result.err;
      }
      EXPECT_EQ(r.result.out.find(closing_line), std::string::npos) << label;
      if (!r.journal.empty()) {
        EXPECT_NE(r.journal.find("ON FILE \"galfilf.dat\""), std::string::npos) << label;
      }
    }
  }
  std::printf("  %d runs ending in the fatal handler\n", runs);
}

}  // namespace
