// Whole-program tests of the page of new files: runs at a fixed date and zone (the program's
// clock fixed inside the child that runs it), and every page, the log and the console compared
// byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/clock.h"
#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/in_process.h"
#include "tests/support/new_files_run.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::closing_line;
using test_support::credit_lines;
using test_support::crlf;
using test_support::echo_block;
using test_support::file_spec;
using test_support::library_spec;
using test_support::run_day;
using test_support::stored_date;

// As wide as a name padded by fill, so description lines start in the column after the name.
const std::string spaces14(14, ' ');

// The given settings come after WEBSUB and LIBLIST, and the log echoes them in a fixed block. A
// test that needs another LIBLIST has to write its own configuration, as the collision test does.
struct board : run_fixture {
  explicit board(const std::string& cfg) {
    dir.make_dir("web");
    dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\n" + cfg);
  }
  void catalogue(const std::vector<library_spec>& libraries, const std::vector<file_spec>& files) {
    test_support::write_catalogue(dir.path(), libraries, files);
  }
  test_support::program_result run_on(int days_after_run_day = 0) const {
    return test_support::run_at(dir.path(), days_after_run_day);
  }
};

// The title differs from the name on purpose: the new files page must show the name, so a page
// that printed the title would fail. The second parameter is the view key, the third the download
// key.
library_spec library(const std::string& name, const std::string& view_key = "",
                     const std::string& download_key = "") {
  library_spec l;
  l.library = name;
  l.title = name + " files";
  l.view_key = view_key;
  l.download_key = download_key;
  return l;
}

file_spec file(const std::string& library, const std::string& name, const std::string& date,
               const std::string& description = "") {
  file_spec f;
  f.library = library;
  f.name = name;
  f.date = date;
  f.description = description;
  return f;
}

// The page with its default head and foot.
std::string new_files_page(const std::string& first_day, const std::string& entries,
                           const std::string& head_lines = "", const std::string& more = "") {
  // The last day is fixed at 2026-03-15, so this fits only runs made on the run day itself.
  // Callers work out first_day as that day less NEWFILES.
  return crlf("<HTML>\n<HEAD>\n" + head_lines +
              "<TITLE>New files</TITLE>\n</HEAD>\n<BODY>\n<H1>New files</H1>\n<P>\nFiles dated " +
              first_day + " to 2026-03-15, newest first.\n" + more + "<BR>\n<PRE>\n" + entries +
              "</PRE>\n" + credit_lines + "</BODY></HTML>\n");
}

// Pads a name to 12 columns and adds two spaces: TODAY.ZIP has 9 characters and gets 5. The sum is
// unsigned, so a name of more than 14 characters would ask for a huge string.
std::string fill(const std::string& name) { return std::string(12 - name.size() + 2, ' '); }

TEST(new_files, a_file_is_new_from_n_days_before_the_run_to_the_run_day_itself) {
  board b("NEWFILES=30\r\nINCFILEDATE=YES\r\n");
  // With 30 days the window opens on 2026-02-13 (15 days back to February 28, then 15 more). EDGE
  // lies on that limit and is listed, OLDER is one day outside it, and AFTER is dated the day
  // after the run. SECRET has a view key that the configuration does not grant, and ORPHAN is no
  // library of the catalogue, so their files stay out although they carry today's date.
  b.catalogue({library("UTILS"), library("SECRET", "SYSOP")},
              {
                  file("UTILS", "AFTER.ZIP", stored_date(2026, 3, 16)),
                  file("UTILS", "BADDAY.ZIP", "0741001"),  // 2026-02-30
                  file("UTILS", "DIGITS.ZIP", "07402A1"),  // not seven digits
                  file("UTILS", "EDGE.ZIP", stored_date(2026, 2, 13), "Thirty days old\r"),
                  file("UTILS", "OLDER.ZIP", stored_date(2026, 2, 12)),
                  file("UTILS", "SHORT.ZIP", "07403"),
                  file("UTILS", "TODAY.ZIP", stored_date(2026, 3, 15), "Made today\r"),
                  file("UTILS", "UNLISTED.ZIP", ""),
                  file("UTILS", "ZEROS.ZIP", "0000000"),
                  file("SECRET", "HIDDEN.ZIP", stored_date(2026, 3, 15)),
                  file("ORPHAN", "LOST.ZIP", stored_date(2026, 3, 15)),
              });
  auto result = b.run_on();
  ASSERT_EQ(result.exit_code, 0) << result.out;

  // The link to the library stands before every entry, even when two entries in a row come from
  // the same library.
  const std::string library_link = "\n<A HREF=\"utils.htm\">UTILS</A>";
  EXPECT_EQ(b.dir.read("web/new-files.htm"),
            new_files_page("2026-02-13", library_link + "\nTODAY.ZIP" + fill("TODAY.ZIP") +
                                             "03/15/26  \n" + spaces14 + "Made today\n" +
                                             library_link + "\nEDGE.ZIP" + fill("EDGE.ZIP") +
                                             "02/13/26  \n" + spaces14 + "Thirty days old\n"));
  // The index gains its paragraph after the master lists, outside the list.
  EXPECT_NE(b.dir.read("web/index.htm")
                .find(crlf("<H1>File Libraries</H1>\n<P>\n<A HREF=\"new-files.htm\">New files</A> "
                           "of the last 30 days.\n<PRE>\n<OL>\n<LI>")),
            std::string::npos);
  // The whole log is compared, so the malformed and impossible dates above must be passed over
  // without a message.
  EXPECT_EQ(b.dir.read("qx_www.log"),
            crlf(echo_block({{"WEBSUB", "web"},
                             {"LIBLIST", "index.htm"},
                             {"INCFILEDATE", "1"},
                             {"NEWFILES", "30"}}) +
                 "\nCould not open LIBHEAD: (null)\nCould not open FILEHEAD: (null)\n"
                 "Could not open LIBFOOT: (null)\nCould not open FILEFOOT: (null)\n"));
  const std::string end = "\bfinished UTILS\n\bfinished new-files\n" + std::string(closing_line);
  // Guards the subtraction below, which would wrap around if the output were shorter than the
  // expected end.
  ASSERT_GE(result.out.size(), end.size());
  EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end);
}

TEST(new_files, newest_first_equal_dates_in_walk_order_with_each_librarys_download_key) {
  struct links_case {
    const char* cfg;
    std::string folder;  // of the library pages, from WEBSUB
  };
  // The second round puts the library pages in a subfolder while the new files page stays in the
  // web folder, so its links need the extra libs/ in front.
  for (const links_case& c : {links_case{"", ""}, links_case{"LIBSUB=libs\r\n", "libs/"}}) {
    board b(std::string("NEWFILES=5\r\nACCESS=DIRECT\r\nWWWKEY=GUEST\r\n") + c.cfg);
    const std::string day = stored_date(2026, 3, 14), today = stored_date(2026, 3, 15);
    // WWWKEY is GUEST, so AAA's key PATRON leaves its names without links, while BBB's key matches
    // in spite of its lower case. B1 is the newest and comes first although its library is walked
    // last; A1, A2 and B2 share a date and keep the order of the walk.
    b.catalogue({library("AAA", "", "PATRON"), library("BBB", "GUEST", "guest")},
                {file("AAA", "A1.ZIP", day), file("AAA", "A2.ZIP", day),
                 file("BBB", "B1.ZIP", today), file("BBB", "B2.ZIP", day)});
    auto result = b.run_on();
    ASSERT_EQ(result.exit_code, 0) << result.out;
    const std::string aaa = "\n<A HREF=\"" + c.folder + "aaa.htm\">AAA</A>";
    const std::string bbb = "\n<A HREF=\"" + c.folder + "bbb.htm\">BBB</A>";
    auto linked = [&](const std::string& name, const std::string& target) {
      return "\n<A HREF=\"" + c.folder + "bbb/" + target + "\">" + name + "</A>" + fill(name) +
             "\n";
    };
    const std::string page = b.dir.read("web/new-files.htm");
    EXPECT_EQ(page, new_files_page("2026-03-10", bbb + linked("B1.ZIP", "b1.zip") + aaa +
                                                     "\nA1.ZIP" + fill("A1.ZIP") + "\n" + aaa +
                                                     "\nA2.ZIP" + fill("A2.ZIP") + "\n" + bbb +
                                                     linked("B2.ZIP", "b2.zip")))
        << c.cfg;

    // Every link of the page leads where the index page's and the library page's own links do.
    namespace fs = std::filesystem;
    const fs::path web = fs::path(b.dir.path()) / "web";
    const std::string href = "HREF=\"";
    int checked = 0;
    for (std::size_t at = page.find(href); at != std::string::npos; at = page.find(href, at)) {
      at += href.size();
      const std::string target = page.substr(at, page.find('"', at) - at);
      if (target.find("vellumry") != std::string::npos) continue;  // the credit line
      ++checked;
      // Links are relative to the web folder, where the new files page lies, so joining and
      // normalising gives the path a browser would reach.
      const fs::path resolved = (web / target).lexically_normal();
      if (resolved.extension() == ".htm") {
        EXPECT_TRUE(fs::exists(resolved)) << target;
      } else {
        const std::string library_page = b.dir.read("web/" + c.folder + "bbb.htm");
        // The library page writes its links relative to its own folder: with LIBSUB=libs it says
        // bbb/b1.zip where the new files page says libs/bbb/b1.zip. Both must resolve to the same
        // path.
        const std::string own = "bbb/" + resolved.filename().string();
        EXPECT_NE(library_page.find("HREF=\"" + own + "\""), std::string::npos) << own;
        EXPECT_EQ(resolved, (web / c.folder / own).lexically_normal());
      }
    }
    // Without this count the loop would pass on a page with no links at all. Each of the four
    // entries carries its library's link, and only B1 and B2 also link to the file.
    EXPECT_EQ(checked, 6) << "four library links and two file links";
  }
}

TEST(new_files, only_the_thousand_newest_are_kept_and_the_page_says_how_many_were_new) {
  // 1234 files, their dates rising in blocks of 100 in the walk's order from 12 days before the
  // run day: the newest thousand are the 34 of the run day, the nine blocks before them and the
  // first 66 of the third block, walked first among the files of their date.
  board b("NEWFILES=12\r\n");
  std::vector<file_spec> files;
  auto name = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "F%04d.ZIP", i);
    return std::string(text);
  };
  for (int i = 0; i < 1234; ++i) {
    // Integer division makes the blocks: files 0 to 99 are 12 days old, 100 to 199 are 11 days
    // old, and 1200 to 1233 get the run day.
    files.push_back(file("BIG", name(i), run_day(-12 + i / 100)));
  }
  b.catalogue({library("BIG")}, files);
  auto result = b.run_on();
  ASSERT_EQ(result.exit_code, 0) << result.out;

  std::vector<int> expected;
  for (int i = 1200; i < 1234; ++i) expected.push_back(i);
  // Newest block first, but rising within a block because equal dates keep the order of the walk.
  // The sum is 34 + 9 * 100 + 66 = 1000, so block 2 is cut after file 265 and blocks 1 and 0 are
  // lost entirely.
  for (int block = 11; block >= 3; --block) {
    for (int i = block * 100; i < block * 100 + 100; ++i) expected.push_back(i);
  }
  for (int i = 200; i < 266; ++i) expected.push_back(i);
  ASSERT_EQ(expected.size(), 1000u);
  std::string entries;
  for (int i : expected) {
    entries += "\n<A HREF=\"big.htm\">BIG</A>\n" + name(i) + fill(name(i)) + "\n";
  }
  // The range still starts at the first day of the window, 2026-03-03, although no file of that
  // day made the list.
  EXPECT_EQ(b.dir.read("web/new-files.htm"),
            new_files_page("2026-03-03", entries, "",
                           "<P>\nThe 1000 newest of 1234 new files are listed.\n"));
}

TEST(new_files, each_entry_is_written_as_its_library_page_writes_it_with_charset_on_and_off) {
  struct charset_case {
    const char* cfg;
    std::string head_lines;
    std::string frame;  // the description's first three bytes as the pages show them
  };
  // In code page 437 the three bytes are a double-line corner, a bar and a corner. They go out
  // unchanged without CHARSET, and as three bytes each with UTF-8.
  const charset_case cases[] = {
      {"", "", "\xC9\xCD\xBB"},
      {"CHARSET=UTF-8\r\n", "<META charset=\"UTF-8\">\n", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
  };
  for (const charset_case& c : cases) {
    board b(std::string("NEWFILES=10\r\nACCESS=DIRECT\r\nINCFILEDATE=YES\r\nINCFILESIZE=YES\r\n"
                        "INCFILEDLDS=YES\r\n") +
            c.cfg);
    // One library with one file, so the PRE block of the library page holds exactly one entry and
    // can be cut out whole. The empty line and the line of 250 characters are there so that both
    // pages must treat them alike.
    b.catalogue({library("ANSI")},
                {file("ANSI", "BOX\x82.ZIP", stored_date(2026, 3, 15),
                      "\xC9\xCD\xBB frames <&> \"quoted\"\r\r" + std::string(250, 'x') + "\r")});
    auto result = b.run_on();
    ASSERT_EQ(result.exit_code, 0) << c.cfg;
    const std::string library_page = b.dir.read("web/ansi.htm");
    const std::string open = crlf("<BR>\n<PRE>\n"), close = crlf("</PRE>\n");
    const std::size_t from = library_page.find(open) + open.size();
    const std::string entry = library_page.substr(from, library_page.find(close) - from);
    // Proves that the cut really found the entry, escaped and in the right character set;
    // otherwise two wrong pages could still agree with each other.
    ASSERT_NE(entry.find(c.frame + " frames &lt;&amp;&gt; &quot;quoted&quot;"), std::string::npos)
        << c.cfg;
    std::string expected = new_files_page("2026-03-05", "", c.head_lines);
    // The expected page is built without entries and has a single closing PRE tag, so the library
    // link and the entry taken from the library page go in just before it.
    expected.insert(expected.find(close), crlf("\n<A HREF=\"ansi.htm\">ANSI</A>") + entry);
    EXPECT_EQ(b.dir.read("web/new-files.htm"), expected) << c.cfg;
  }
}

TEST(new_files, newfiles_takes_whole_days_from_1_to_36500) {
  struct days_case {
    std::string value;
    bool taken;
  };
  // Digits only: leading zeros are allowed, but a sign or a space on either side is refused. The
  // last value does not fit in 32 bits and must be refused, not wrapped into the range.
  const days_case cases[] = {{"1", true},    {"36500", true},       {"007", true},
                             {"0", false},   {"36501", false},      {"-5", false},
                             {"+5", false},  {" 5", false},         {"5 ", false},
                             {"ten", false}, {"99999999999", false}};
  for (const days_case& c : cases) {
    board b("NEWFILES=" + c.value + "\r\n");
    b.catalogue({library("UTILS")}, {file("UTILS", "TODAY.ZIP", run_day(0))});
    auto result = b.run_on();
    ASSERT_EQ(result.exit_code, 0) << c.value;
    const std::string log = b.dir.read("qx_www.log");
    const std::string unrecognized = crlf("Unrecognized: NEWFILES = " + c.value + "\n");
    // Comparing two truth values checks both directions: a refused value must open the log with
    // this line, and an accepted one must not.
    EXPECT_EQ(log.compare(0, unrecognized.size(), unrecognized) == 0, !c.taken) << c.value;
    // The echo shows the value as it was written, so 007 is expected as |007| and not as 7.
    EXPECT_EQ(log.find(crlf("NEWFILES    = |" + c.value + "|\n")) != std::string::npos, c.taken)
        << c.value;
    EXPECT_EQ(b.dir.exists("web/new-files.htm"), c.taken) << c.value;
  }
  // An empty value changes nothing: the value before it stays.
  board b("NEWFILES=3\r\nNEWFILES=\r\n");
  b.catalogue({library("UTILS")}, {});
  ASSERT_EQ(b.run_on().exit_code, 0);
  EXPECT_NE(b.dir.read("qx_www.log").find(crlf("NEWFILES    = |3|\n")), std::string::npos);
}

TEST(new_files, an_index_page_of_the_same_name_keeps_the_page_and_its_feed_from_being_written) {
  struct collision_case {
    const char* liblist;
    std::string log_line;
    bool page_written;
  };
  // The first name is in upper case, so the names must be compared without regard to case. Losing
  // the page loses the feed too, whereas in the second case only the feed is given up and the page
  // is still written.
  const collision_case cases[] = {
      {"NEW-FILES.HTM", "NEWFILES: new-files.htm is not written, LIBLIST names the index page so\n",
       false},
      {"new-files.xml", "SITEURL: new-files.xml is not written, LIBLIST names the index page so\n",
       true},
  };
  for (const collision_case& c : cases) {
    run_fixture run;
    run.dir.make_dir("web");
    run.dir.write("qx_www.cfg", std::string("WEBSUB=web\r\nLIBLIST=") + c.liblist +
                                    "\r\nNEWFILES=9\r\nSITEURL=http://bbs.example.org/\r\n");
    test_support::write_catalogue(run.dir.path(), {library("UTILS")},
                                  {file("UTILS", "TODAY.ZIP", run_day(0))});
    auto result = test_support::run_at(run.dir.path(), 0);
    ASSERT_EQ(result.exit_code, 0) << c.liblist;
    EXPECT_NE(run.dir.read("qx_www.log").find(crlf(c.log_line)), std::string::npos) << c.liblist;
    const std::string index = run.dir.read(std::string("web/") + c.liblist);
    EXPECT_NE(index.find("<TITLE>File Libraries</TITLE>"), std::string::npos) << c.liblist;
    // The index must not advertise a feed that was not written. In the second case such a link
    // would lead back to the index itself.
    EXPECT_EQ(index.find("new-files.xml\">"), std::string::npos) << c.liblist;
    EXPECT_EQ(index.find("<A HREF=\"new-files.htm\">") != std::string::npos, c.page_written)
        << c.liblist;
    EXPECT_EQ(result.out.find("finished new-files") != std::string::npos, c.page_written);
    EXPECT_EQ(run.dir.exists("web/new-files.htm"), c.page_written) << c.liblist;
    // In the second case web/new-files.xml is the index page.
    EXPECT_FALSE(run.dir.exists("web/new-files.xml") &&
                 run.dir.read("web/new-files.xml").find("<feed") != std::string::npos)
        << c.liblist;
  }
}

TEST(new_files, a_page_or_feed_that_cannot_be_created_ends_the_run_with_exit_code_1) {
  for (const char* blocked : {"new-files.htm", "new-files.xml"}) {
    board b("NEWFILES=9\r\nSITEURL=https://bbs.example.org/\r\n");
    // A folder cannot be opened for writing as a file, whatever the user's permissions, so this
    // blocks the file even when the tests run as root.
    b.dir.make_dir(std::string("web/") + blocked);  // a folder where the file would go
    b.catalogue({library("UTILS")}, {file("UTILS", "TODAY.ZIP", run_day(0))});
    auto result = b.run_on();
    EXPECT_EQ(result.exit_code, 1) << blocked;
    const std::string message = std::string("ERROR: could not open web/") + blocked + "\n";
    // The error follows the last library directly. Even when only the feed is blocked, new-files
    // must not be reported as finished.
    const std::string end = "\bfinished UTILS\n" + message;
    ASSERT_GE(result.out.size(), end.size()) << blocked;
    EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end) << blocked;
    const std::string log = b.dir.read("qx_www.log");
    EXPECT_EQ(log.substr(log.size() - crlf(message).size()), crlf(message)) << blocked;
  }
}

TEST(new_files, newhead_and_newfoot_replace_the_default_head_and_foot) {
  board b("NEWFILES=9\r\nNEWHEAD=heads/NewHead.htm\r\nNEWFOOT=newfoot.htm\r\n");
  // The configuration spells this name NewHead.htm, so the file is found only if the lookup
  // ignores case. The foot uses the same spelling in both places.
  b.dir.write("heads/newhead.htm", "<HTML><BODY>\r\n<H1>What is new</H1>\r\n");
  b.dir.write("newfoot.htm", "Come again.\r\n</BODY></HTML>\r\n");
  b.catalogue({library("UTILS")}, {});
  ASSERT_EQ(b.run_on().exit_code, 0);
  // The custom head and foot replace only the outer parts: the paragraph with the dates, the list
  // and the credit lines stay, and a rule is put before the foot. A board without files still gets
  // a page, with an empty list.
  EXPECT_EQ(b.dir.read("web/new-files.htm"),
            crlf("<HTML><BODY>\n<H1>What is new</H1>\n<P>\nFiles dated 2026-03-06 to 2026-03-15, "
                 "newest first.\n<BR>\n<PRE>\n</PRE>\n" +
                 std::string(credit_lines) + "<HR>\nCome again.\n</BODY></HTML>\n"));

  // A head or foot that cannot be opened is logged; the page gets the default.
  board missing("NEWFILES=9\r\nNEWHEAD=gone.htm\r\nNEWFOOT=gone too.htm\r\n");
  missing.catalogue({library("UTILS")}, {});
  ASSERT_EQ(missing.run_on().exit_code, 0);
  EXPECT_EQ(missing.dir.read("web/new-files.htm"), new_files_page("2026-03-06", ""));
  const std::string log = missing.dir.read("qx_www.log");
  EXPECT_NE(log.find(crlf("Could not open NEWHEAD: gone.htm\n")), std::string::npos);
  EXPECT_NE(log.find(crlf("Could not open NEWFOOT: gone too.htm\n")), std::string::npos);
}

TEST(new_files, with_siteurl_the_default_heads_name_the_feed) {
  // The address has a user, a port and a path, and the title of the feed must show the host alone.
  // The link itself is relative, so none of these parts appear in it.
  board b("NEWFILES=9\r\nSITEURL=https://user@bbs.example.org:8080/files\r\n");
  b.catalogue({library("UTILS")}, {});
  ASSERT_EQ(b.run_on().exit_code, 0);
  const std::string line =
      "<LINK REL=\"alternate\" TYPE=\"application/atom+xml\" TITLE=\"New files at "
      "bbs.example.org\" HREF=\"new-files.xml\">\n";
  EXPECT_EQ(b.dir.read("web/new-files.htm"), new_files_page("2026-03-06", "", line));
  // Only the start of the index page is compared, up to its title, because this test is about the
  // head.
  EXPECT_EQ(b.dir.read("web/index.htm")
                .compare(0, crlf("<HTML>\n<HEAD>\n" + line + "<TITLE>File Libraries").size(),
                         crlf("<HTML>\n<HEAD>\n" + line + "<TITLE>File Libraries")),
            0);
}

}  // namespace
