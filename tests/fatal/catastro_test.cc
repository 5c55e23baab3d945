// The two entries run whole, each in a child process that has no terminal to show the notice on.
#include "fatal/catastro.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "dos/clock.h"
#include "dos/file_system.h"
#include "dos/text_file.h"
#include "tests/support/scratch_dir.h"

namespace {

// The two ways a run has no terminal for the notice.
enum class no_terminal { dumb_term, no_controlling_terminal };

// The defaults describe a child that never ran: neither an exit code nor a signal.
struct child_result {
  int exit_code = -1;  // -1: did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs body in a forked child whose working directory is the scratch folder, and returns how it
// ended and what it wrote. What body changes in memory or in the environment stays in the child,
// so the tests do not affect each other.
child_result run_child(const test_support::scratch_dir& folder, no_terminal how,
                       const std::function<void()>& body) {
  // Output still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(nullptr);
  child_result result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // The codes from 95 to 99 mark a child that went wrong in the test's own steps, so that none
    // of them can pass for the 90 expected of the entries. The folder must be entered first, as
    // the two output files are opened by relative names.
    if (chdir(folder.path().c_str()) != 0) _exit(97);
    int out = open("child.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(98);
    int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, 0);
    // A dumb TERM leaves the terminal itself in place. The other way, setsid, starts a session
    // without a controlling terminal; it works here because a freshly forked child does not lead a
    // process group.
    if (how == no_terminal::dumb_term) {
      setenv("TERM", "dumb", 1);
    } else if (setsid() < 0) {
      _exit(96);
    }
    alarm(20);  // a wait for a key that never comes ends the child by a signal
    body();
    // Reached just when body returns, which the entries must not do. _exit skips the exit handlers
    // and stream buffers that the child copied from the test program.
    _exit(99);
  }
  int status = 0;
  // The output files are read after this wait, when the child can no longer add to them.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = folder.read("child.out");
  result.err = folder.read("child.err");
  return result;
}

// Splits at line feeds and keeps empty lines: "a\n\nb\n" gives "a", "" and "b". A final line feed
// adds no further line, and a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "DD-MON-YY" for a moment, from the C library's local time.
std::string library_date(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%s-%02d", local.tm_mday, names[local.tm_mon],
                local.tm_year % 100);
  return text;
}

// Runs from 0 to 86399 in local time, so it falls back to 0 at midnight and two values can be
// compared only within one day.
int seconds_of_day(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// "DD-MON-YY HH:MM:SS" at the start of a text: the date text and the seconds of the day, or false.
bool parse_stamp(const std::string& text, std::string& date, int& seconds_of_stamp) {
  static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // Must come before the loop, which reads 18 characters without looking at the length again.
  if (text.size() < 18) return false;
  const std::string shape = "99-AAA-99 99:99:99";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = text[i];
    // The cast is needed because the character functions are undefined for negative values, which
    // a plain char beyond ASCII can have.
    bool ok = shape[i] == '9'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
              : shape[i] == 'A' ? std::isupper(static_cast<unsigned char>(c)) != 0
                                : c == shape[i];
    if (!ok) return false;
  }
  bool known_month = false;
  for (const char* name : names) known_month = known_month || text.compare(3, 3, name) == 0;
  if (!known_month) return false;
  // The outputs are set after all the checks, so they keep their values when the answer is false.
  // The digits are known by now, so stoi cannot throw: "14:02:36" gives 50556. Hours, minutes and
  // seconds are not checked for range.
  date = text.substr(0, 9);
  seconds_of_stamp = std::stoi(text.substr(10, 2)) * 3600 + std::stoi(text.substr(13, 2)) * 60 +
                     std::stoi(text.substr(16, 2));
  return true;
}

// Checks "DD-MON-YY HH:MM:SS" at the start of a text against the clock around the run: today's
// date, a time in the run's interval at two-second resolution, even seconds.
void expect_stamp(const std::string& text, std::time_t before, std::time_t after) {
  std::string date;
  int stamp = 0;
  ASSERT_TRUE(parse_stamp(text, date, stamp)) << text;
  EXPECT_TRUE(date == library_date(before) || date == library_date(after)) << date;
  EXPECT_EQ(stamp % 2, 0) << text;
  // One second is allowed because stamps are rounded down to even seconds: a run that starts at
  // second 37 may be stamped 36.
  int first = seconds_of_day(before) - 1;
  int last = seconds_of_day(after);
  // When midnight passes during the run, last is smaller than first and the interval means
  // nothing; the time is then left unchecked and the date check alone remains.
  if (last >= first) {
    EXPECT_GE(stamp, first) << text;
    EXPECT_LE(stamp, last) << text;
  }
}

// A journal line: the stamp, a space, the message, CR LF.
void expect_journal_line(const std::string& line, const std::string& message) {
  std::string date;
  int stamp = 0;
  EXPECT_TRUE(parse_stamp(line, date, stamp)) << line;
  // substr throws when its start lies beyond the end, so a line that is too short is cut at its
  // own length and fails the comparison instead.
  EXPECT_EQ(line.substr(std::min<std::size_t>(line.size(), 18)), " " + message + "\r\n");
}

const std::string closing = "Unexpected exit, no recovery method supplied...";

TEST(catastro, ends_with_90_and_appends_the_journal_line_after_earlier_lines) {
  test_support::scratch_dir folder;
  const std::string earlier =
      "07-MAR-96 14:02:36 BTRIEVE STATUS 2 ON FILE \"galfilf.dat\"\r\nold\r\n";
  folder.write("CATASTRO.TXT", earlier);
  std::time_t before = std::time(nullptr);
  child_result child = run_child(folder, no_terminal::dumb_term, [] {
    catastro("BTRIEVE CLOSE ERROR %d ON FILE \"%s\"", 3, "galfill.dat");
  });
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(child.exit_code, 90);
  std::string journal = folder.read("CATASTRO.TXT");
  // An ASSERT, because the new line is cut out at this length next, which makes sense only if the
  // earlier text is still in front.
  ASSERT_EQ(journal.substr(0, earlier.size()), earlier);
  std::string line = journal.substr(earlier.size());
  expect_journal_line(line, "BTRIEVE CLOSE ERROR 3 ON FILE \"galfill.dat\"");
  expect_stamp(line, before, after);
}

// A run names its clock: the notice's line and the journal's line carry the run's moment, not the
// host's, for the fatal error and the memory notice alike.
TEST(catastro, dates_the_notice_and_the_journal_by_the_clock_it_is_given) {
  // Far from the present, so that a stamp taken from the host's clock could not match by chance.
  const std::time_t moment = 1000000000;  // a day of 2001, in any zone
  const std::string stamp = std::string(dos::date_text(dos::dos_date_at(moment))) + " " +
                            dos::time_text(dos::dos_time_at(moment));
  // Position 7 of "DD-MON-YY" is where the two digits of the year begin.
  ASSERT_EQ(stamp.substr(7, 2), "01") << stamp;
  const std::function<void()> ends[] = {
      [] { catastro("BTRIEVE CLOSE ERROR %d ON FILE \"%s\"", 3, "galfill.dat"); },
      [] { memory_notice(); },
  };
  for (const auto& end : ends) {
    test_support::scratch_dir folder;
    child_result child = run_child(folder, no_terminal::dumb_term, [&] {
      // Called in the child, before the entry that is to use it; the parent and the next child do
      // not inherit the setting.
      journal_through(dos::host_files(), [moment] { return moment; });
      end();
    });
    EXPECT_EQ(child.exit_code, 90);
    // at() throws when nothing was written, which fails the test where an index would be
    // undefined.
    EXPECT_EQ(lines_of(child.err).at(0), stamp) << child.err;
    // The stamp's 18 characters and the space after it.
    EXPECT_EQ(folder.read("CATASTRO.TXT").substr(0, 19), stamp + " ");
  }
}

TEST(catastro, creates_a_missing_journal) {
  test_support::scratch_dir folder;
  child_result child = run_child(folder, no_terminal::dumb_term, [] {
    catastro("Run BTRIEVE /P:2048 first, before running this program!");
  });
  EXPECT_EQ(child.exit_code, 90);
  std::string journal = folder.read("CATASTRO.TXT");
  expect_journal_line(journal, "Run BTRIEVE /P:2048 first, before running this program!");
}

TEST(catastro, without_a_terminal_writes_the_window_rows_to_standard_error) {
  for (no_terminal how : {no_terminal::dumb_term, no_terminal::no_controlling_terminal}) {
    test_support::scratch_dir folder;
    std::time_t before = std::time(nullptr);
    child_result child = run_child(
        folder, how, [] { catastro("BTRIEVE %s ON FILE \"%s\"", "STATUS 2", "galfilf.dat"); });
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(child.exit_code, 90);
    // The notice belongs to standard error alone; nothing of it may mix with the program's regular
    // output.
    EXPECT_EQ(child.out, "");
    std::vector<std::string> lines = lines_of(child.err);
    // Five rows whatever the message: the stamp, the message, two rows that stay empty here, and
    // the closing line. It is an ASSERT because the rows are indexed below.
    ASSERT_EQ(lines.size(), 5u) << child.err;
    EXPECT_EQ(child.err.back(), '\n');
    EXPECT_EQ(lines[0].size(), 18u) << lines[0];
    expect_stamp(lines[0], before, after);
    EXPECT_EQ(lines[1], "BTRIEVE STATUS 2 ON FILE \"galfilf.dat\"");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], closing);
  }
}

TEST(memory_notice, without_a_terminal_goes_straight_on_and_ends_with_90) {
  for (no_terminal how : {no_terminal::dumb_term, no_terminal::no_controlling_terminal}) {
    test_support::scratch_dir folder;
    child_result child = run_child(folder, how, [] { memory_notice(); });
    // A signal here would be the alarm, that is, a child left waiting for a key.
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 90);
    std::vector<std::string> lines = lines_of(child.err);
    ASSERT_EQ(lines.size(), 5u) << child.err;
    EXPECT_EQ(lines[1], "There is not enough memory to continue.");
    EXPECT_EQ(lines[2], "Please either reduce your memory requirements");
    EXPECT_EQ(lines[3], "or install more memory, and try again.");
    EXPECT_EQ(lines[4], closing);
    std::string journal = folder.read("CATASTRO.TXT");
    // Just the first row of the notice goes into the journal; the two rows of advice are for the
    // screen.
    expect_journal_line(journal, "There is not enough memory to continue.");
  }
}

TEST(catastro, console_output_and_open_files_keep_what_was_written_before) {
  test_support::scratch_dir folder;
  child_result child = run_child(folder, no_terminal::dumb_term, [] {
    dos::console().put("QX_WWW working\n");
    auto log = dos::create_text_file(dos::host_files(), "QX_WWW.LOG");
    // A code of its own, so that a log that could not be created is not taken for a failure of the
    // entry.
    if (!log) _exit(95);
    log->put("Opened the catalogue\n");
    // The process ends inside this call with the log still open, so leaving the block does not
    // destroy the writer. Its buffered line has to reach the file all the same, as does the
    // console's.
    catastro("BTRIEVE %s ON FILE \"%s\"", "STATUS 3", "galfill.dat");
  });
  EXPECT_EQ(child.exit_code, 90);
  EXPECT_EQ(child.out, "QX_WWW working\n");
  EXPECT_EQ(folder.read("QX_WWW.LOG"), "Opened the catalogue\r\n");
}

// A journal that can never be opened, whatever root may do to real permissions.
class unopenable_journal : public dos::file_system {
 public:
  // Forwarded to the host like the other calls, so that a failure in the tests below comes from
  // appending alone.
  std::unique_ptr<dos::byte_sink> create(const std::string& path) override {
    return dos::host_files().create(path);
  }
  std::unique_ptr<dos::byte_sink> open_append(const std::string&) override { return nullptr; }
  std::unique_ptr<dos::byte_source> open_read(const std::string& path) override {
    return dos::host_files().open_read(path);
  }
  std::optional<std::int64_t> file_size(const std::string& path) override {
    return dos::host_files().file_size(path);
  }
  bool make_directory(const std::string& path) override {
    return dos::host_files().make_directory(path);
  }
};

TEST(catastro, an_unopenable_journal_still_ends_with_90_and_says_so) {
  test_support::scratch_dir folder;
  child_result child = run_child(folder, no_terminal::dumb_term, [] {
    // Static, so that it exists until the process ends and not just until the block is left.
    static unopenable_journal files;
    journal_through(files, dos::host_now);
    catastro("SPR OVERSIZE: \"%s\"", "text");
  });
  EXPECT_EQ(child.exit_code, 90);
  std::vector<std::string> lines = lines_of(child.err);
  ASSERT_EQ(lines.size(), 5u) << child.err;
  EXPECT_EQ(lines[1], "SPR OVERSIZE: \"text\"");
  // The two reports take the rows that are empty when the journal can be opened, so the notice
  // keeps its five rows and its closing line.
  EXPECT_EQ(lines[2], "(Can't open CATASTRO.TXT)");
  EXPECT_EQ(lines[3], "(Can't re-open CATASTRO.TXT)");
  EXPECT_EQ(lines[4], closing);
}

TEST(memory_notice, an_unopenable_journal_still_ends_with_90_and_says_so) {
  test_support::scratch_dir folder;
  child_result child = run_child(folder, no_terminal::dumb_term, [] {
    static unopenable_journal files;
    journal_through(files, dos::host_now);
    memory_notice();
  });
  EXPECT_EQ(child.exit_code, 90);
  std::vector<std::string> lines = lines_of(child.err);
  ASSERT_EQ(lines.size(), 5u) << child.err;
  // The report takes the row after the message and pushes the first row of advice down by one.
  // There are still five rows, so the second row of advice does not appear, nor does a report
  // about re-opening.
  EXPECT_EQ(lines[2], "(Can't open CATASTRO.TXT)");
  EXPECT_EQ(lines[3], "Please either reduce your memory requirements");
  EXPECT_EQ(lines[4], closing);
}

}  // namespace
