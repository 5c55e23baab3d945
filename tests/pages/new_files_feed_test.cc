// Whole-program tests of the web feed of new files, WEBSUB/new-files.xml: its bytes for a small
// board, its ids from run to run, and the feed read by real XML and feed readers (python3's
// xml.etree and Debian's python3-feedparser, skipped where they are not installed).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/new_files_run.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::crlf;
using test_support::file_spec;
using test_support::library_spec;
using test_support::run_day;

// An absolute path, because execv does not search PATH; the tests that need the interpreter probe
// this same path with access first and skip when it cannot be executed.
const char python[] = "/usr/bin/python3";

// The title repeats the name, so the expected feed text has one spelling to match. A download key
// is given when a test needs a library whose files must not be linked.
library_spec library(const std::string& name, const std::string& download_key = "") {
  library_spec l;
  l.library = name;
  l.title = name;
  l.download_key = download_key;
  return l;
}

// The default size of 987 is what the byte-for-byte test expects back as length="987".
file_spec file(const std::string& library, const std::string& name, const std::string& date,
               const std::string& description, std::int32_t size = 987) {
  file_spec f;
  f.library = library;
  f.name = name;
  f.date = date;
  f.description = description;
  f.size = size;
  return f;
}

// Every byte from 0x01 to 0xFF in two description lines (the CR ends a line, so it is the one
// byte left out).
std::string every_byte_description() {
  std::string text;
  // The counter is an int so that it can reach 0x100 and end the loop. The first line gets 0x01 to
  // 0x7F without the CR, 126 bytes, and the second gets 0x80 to 0xFF, 128 bytes.
  for (int b = 1; b < 0x100; ++b) {
    if (b == '\r') continue;
    text += static_cast<char>(b);
    if (b == 0x7F) text += '\r';
  }
  return text + '\r';
}

// The three files are dated so that their order in the feed is known, newest first: with the
// default box_day of -1 it is ALLBYTES.TXT, BOX, SECRET.ZIP, while a box_day of 1 moves BOX to the
// front. BOX has size 0, so its link carries no length, and LOCKED has a download key, so its file
// is listed without a link to it.
struct feed_board : run_fixture {
  explicit feed_board(int box_day = -1) {
    dir.make_dir("web");
    dir.write("qx_www.cfg",
              "WEBSUB=web\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nACCESS=DIRECT\r\nNEWFILES=30\r\n"
              "SITEURL=https://bbs.example.org/f\xE9s\r\n");
    test_support::write_catalogue(
        dir.path(), {library("ANSI"), library("LOCKED", "PATRON")},
        {file("ANSI", "ALLBYTES.TXT", run_day(0), every_byte_description()),
         file("ANSI", "BOX\x82.ZIP", run_day(box_day), "\xC9\xCD\xBB <&> \"q\"\r", 0),
         file("LOCKED", "SECRET.ZIP", run_day(-2), "")});
  }
};

// The id of every entry, in order.
std::vector<std::string> entry_ids(const std::string& feed) {
  std::vector<std::string> ids;
  // Matching the entry tag together with its id leaves out the feed's own id, which stands outside
  // any entry.
  const std::string start = "<entry>\r\n<id>";
  for (std::size_t at = feed.find(start); at != std::string::npos; at = feed.find(start, at)) {
    // Moving past the match yields the start of the id and also lets the next search go forward
    // instead of finding the same entry again.
    at += start.size();
    ids.push_back(feed.substr(at, feed.find("</id>", at) - at));
  }
  return ids;
}

// Runs the checking script; its exit code (77: skipped), or -1 when it could not be run.
int check_feed(const std::vector<std::string>& arguments) {
  const std::string script = std::string(QX_SOURCE_DIR) + "/tests/pages/check_feed.py";
  pid_t child = fork();
  if (child == 0) {
    // execv wants pointers to non-const char, hence the casts. The first element is the program's
    // own name, and the list must end with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(python), const_cast<char*>(script.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(python, argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, which would otherwise run or be written twice; the caller sees exit code 127,
    // which is neither success nor the skip code.
    _exit(127);
  }
  int status = 0;
  // A failed fork is tested first, since waitpid with -1 would wait for any child. A script killed
  // by a signal has no exit code and also gives -1.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two digits per byte keep tabs, line feeds and bytes above 0x7F out of the expected file, where a
// tab and a line feed separate the fields and records.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xC9 would be negative and index before the table; as
    // unsigned it gives 12 and 9, so "c9".
    const unsigned char u = static_cast<unsigned char>(c);
    out += digits[u >> 4];
    out += digits[u & 0x0F];
  }
  return out;
}

// The name is lowered and escaped in the id and the links but kept as stored in the title. In the
// summary the 0x01 is dropped, the empty piece between the two CRs gives no line, and the last
// line has no line end after it.
TEST(new_files_feed, the_feed_of_a_small_board_byte_for_byte) {
  run_fixture run;
  run.dir.make_dir("web");
  run.dir.write("qx_www.cfg",
                "WEBSUB=web\r\nLIBLIST=index.htm\r\nACCESS=FTP\r\nFTPNAME=ftp.example.org\r\n"
                "LIBPFX=/pub\r\nNEWFILES=30\r\nSITEURL=http://bbs.example.org\r\n");
  test_support::write_catalogue(
      run.dir.path(), {library("Games")},
      {file("Games", "TETRA 1.ZIP", run_day(-1), "Falling\x01 blocks\r\rTwo & more\r")});
  auto result = test_support::run_at(run.dir.path(), 0);
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string zone = test_support::run_zone_offset;
  EXPECT_EQ(
      run.dir.read("web/new-files.xml"),
      crlf(
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
          "<id>http://bbs.example.org/new-files.xml</id>\n"
          "<title>New files at bbs.example.org</title>\n"
          "<author><name>bbs.example.org</name></author>\n"
          "<updated>2026-03-15T12:00:00" +
          zone +
          "</updated>\n"
          "<link rel=\"self\" type=\"application/atom+xml\" "
          "href=\"http://bbs.example.org/new-files.xml\"/>\n"
          "<link rel=\"alternate\" type=\"text/html\" "
          "href=\"http://bbs.example.org/new-files.htm\"/>\n"
          "<generator>Vellumry 1.40</generator>\n"
          "<entry>\n"
          "<id>http://bbs.example.org/new-files.xml#games/tetra%201.zip/2026-03-14</id>\n"
          "<title>Games: TETRA 1.ZIP</title>\n"
          "<updated>2026-03-14T00:00:00" +
          zone +
          "</updated>\n"
          "<link rel=\"alternate\" type=\"text/html\" href=\"http://bbs.example.org/games.htm\"/>\n"
          "<link rel=\"enclosure\" href=\"ftp://ftp.example.org/pub/games/tetra%201.zip\" "
          "length=\"987\"/>\n"
          "<summary>Falling blocks\nTwo &amp; more</summary>\n"
          "</entry>\n"
          "</feed>\n"));
}

// Each board has a folder of its own, so equal ids can come only from the catalogue and settings,
// not from anything the first run left behind.
TEST(new_files_feed, ids_stay_from_run_to_run_while_the_record_its_name_and_date_stay) {
  feed_board first;
  ASSERT_EQ(test_support::run_at(first.dir.path(), 0).exit_code, 0);
  // A day later, and the box file uploaded again that day.
  feed_board second(1);
  ASSERT_EQ(test_support::run_at(second.dir.path(), 1).exit_code, 0);
  const std::vector<std::string> before = entry_ids(first.dir.read("web/new-files.xml"));
  const std::vector<std::string> after = entry_ids(second.dir.read("web/new-files.xml"));
  // The sizes are asserted because the lines below index the lists directly.
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  // Library, name as linked and date.
  const std::string base = "https://bbs.example.org/f%E9s/new-files.xml#";
  EXPECT_EQ(before[0], base + "ansi/allbytes.txt/2026-03-15");
  EXPECT_EQ(before[1], base + "ansi/box%82.zip/2026-03-14");
  EXPECT_EQ(before[2], base + "locked/secret.zip/2026-03-13");
  EXPECT_EQ(after[0], base + "ansi/box%82.zip/2026-03-16");  // newest now: a new entry
  EXPECT_EQ(after[1], before[0]);
  EXPECT_EQ(after[2], before[2]);
}

TEST(new_files_feed, every_entry_has_an_id_of_its_own) {
  // Files that agree in library, name as linked and date: the same name twice (the walk key
  // allows duplicates), names that differ only in letter case, and a third copy in another
  // library, whose id differs by its library anyway.
  struct twin_case {
    const char* what;
    std::vector<file_spec> files;
  };
  const std::string day = run_day(-1);
  const twin_case cases[] = {
      {"the same name twice",
       {file("ANSI", "TWIN.ZIP", day, ""), file("ANSI", "TWIN.ZIP", day, "")}},
      {"names differing in case",
       {file("ANSI", "TWIN.ZIP", day, ""), file("ANSI", "twin.zip", day, ""),
        file("ANSI", "Twin.Zip", day, "")}},
      {"and in another library",
       {file("ANSI", "TWIN.ZIP", day, ""), file("ANSI", "TWIN.ZIP", day, ""),
        file("LOCKED", "TWIN.ZIP", day, "")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> first_ids;
    // Each round builds a new board from the same records, so the second one cannot reuse ids
    // stored by the first.
    for (int run = 0; run < 2; ++run) {
      run_fixture board;
      board.dir.make_dir("web");
      board.dir.write("qx_www.cfg",
                      "WEBSUB=web\r\nLIBLIST=index.htm\r\nNEWFILES=30\r\n"
                      "SITEURL=https://bbs.example.org/\r\n");
      test_support::write_catalogue(board.dir.path(), {library("ANSI"), library("LOCKED")},
                                    c.files);
      ASSERT_EQ(test_support::run_at(board.dir.path(), 0).exit_code, 0);
      const std::vector<std::string> ids = entry_ids(board.dir.read("web/new-files.xml"));
      ASSERT_EQ(ids.size(), c.files.size());
      // Comparing each pair once is enough to show that no id occurs twice.
      for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]) << ids[i];
      }
      // The first of the files that agree keeps the id of a file alone; the others are numbered
      // after it.
      const std::string twin = "https://bbs.example.org/new-files.xml#ansi/twin.zip/2026-03-14";
      // Names are lowered before they enter the id, so TWIN.ZIP, twin.zip and Twin.Zip all compete
      // for this one. The copy in LOCKED does not count here, as its id starts with locked/.
      EXPECT_EQ(std::count(ids.begin(), ids.end(), twin), 1);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), twin + "/2"), 1);
      // The same catalogue run again gives the same ids.
      if (run == 0) first_ids = ids;
      // In round 0 this compares the list with itself; the check takes effect in round 1.
      EXPECT_EQ(ids, first_ids);
    }
  }
}

// Every address here has a scheme followed by "://", so that form alone must not be enough to
// pass. The run still succeeds, logs the setting as unrecognized and writes the HTML pages.
TEST(new_files_feed, a_siteurl_that_is_no_web_address_leaves_the_feed_out) {
  for (const char* address : {"javascript://x%0Aalert(1)", "ftp://bbs.example.org/",
                              "file:///srv/site/", "data://text"}) {
    SCOPED_TRACE(address);
    run_fixture board;
    board.dir.make_dir("web");
    board.dir.write("qx_www.cfg",
                    std::string("WEBSUB=web\r\nLIBLIST=index.htm\r\nNEWFILES=30\r\n") +
                        "SITEURL=" + address + "\r\n");
    test_support::write_catalogue(board.dir.path(), {library("ANSI")},
                                  {file("ANSI", "NEW.ZIP", run_day(-1), "")});
    const auto result = test_support::run_at(board.dir.path(), 0);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(board.dir.read("qx_www.log")
                  .find(crlf("Unrecognized: SITEURL = " + std::string(address) + "\n")),
              std::string::npos);
    EXPECT_FALSE(board.dir.exists("web/new-files.xml"));
    // Asserted before the page is searched, so that a missing feed link cannot be put down to a
    // missing page.
    ASSERT_TRUE(board.dir.exists("web/new-files.htm"));
    EXPECT_EQ(board.dir.read("web/new-files.htm").find("application/atom+xml"), std::string::npos);
    EXPECT_EQ(board.dir.read("web/index.htm").find("application/atom+xml"), std::string::npos);
    EXPECT_NE(board.dir.read("web/new-files.htm").find("NEW.ZIP"), std::string::npos);
  }
}

TEST(new_files_feed, an_xml_parser_finds_every_element_atom_requires_and_the_text_in_utf8) {
  if (access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed";
  feed_board board;
  ASSERT_EQ(test_support::run_at(board.dir.path(), 0).exit_code, 0);
  const std::string feed = board.dir.read("web/new-files.xml");
  // Links into the site, and to the file only where the library's download key allows it.
  EXPECT_NE(feed.find("href=\"https://bbs.example.org/f%E9s/libs/ansi/box%82.zip\"/>"),
            std::string::npos);
  // The closing quote matters: the entry's id also holds secret.zip, but followed by a slash and
  // the date, so this finds just an address that ends in the file's name.
  EXPECT_EQ(feed.find("secret.zip\""), std::string::npos);

  std::string description = every_byte_description();
  // Summary lines are separated, not ended, by line feeds: the final CR goes, and the one CR left,
  // after 0x7F, becomes a line feed. An XML parser hands over CR LF in text as a single line feed.
  description.pop_back();
  description[description.find('\r')] = '\n';
  // One record per entry in feed order, newest first: title, tab, summary, line feed. SECRET.ZIP
  // has no description, so nothing follows its tab.
  board.dir.write("expected", hex("ANSI: ALLBYTES.TXT") + "\t" + hex(description) + "\n" +
                                  hex("ANSI: BOX\x82.ZIP") + "\t" + hex("\xC9\xCD\xBB <&> \"q\"") +
                                  "\n" + hex("LOCKED: SECRET.ZIP") + "\t\n");
  EXPECT_EQ(check_feed({"etree", board.dir / "web/new-files.xml", board.dir / "expected"}), 0);
}

TEST(new_files_feed, feedparser_reads_it_without_a_bozo_error) {
  if (access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed";
  feed_board board;
  ASSERT_EQ(test_support::run_at(board.dir.path(), 0).exit_code, 0);
  const int code = check_feed({"feedparser", board.dir / "web/new-files.xml", "3"});
  // The interpreter can be present without this module, so the script reports that case by its own
  // exit code, and it must be tested before the code is compared with 0.
  if (code == 77) GTEST_SKIP() << "python3-feedparser is not installed";
  EXPECT_EQ(code, 0);
}

}  // namespace
