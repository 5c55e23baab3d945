// Whole-program tests of the configuration file and the run log: qx_www runs in a fresh directory
// and every byte it prints and leaves is compared with what the configuration rules give.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/expected.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::crlf;

using test_support::closing_line;
using test_support::echo_block;
using test_support::opening_line;

// One row of the table: the bytes written to qx_www.cfg and what the log must then hold. The name
// labels a failed check, so that a failure inside the loop can be traced to its row.
struct config_case {
  const char* name;
  std::string cfg;
  std::string unrecognized;  // the "Unrecognized" lines, in order
  // Settings expected in the echo, as text: a flag is "0" or "1", and ACCESS is "1" for DIRECT or
  // "2" for FTP. A setting left out here is expected to be unset.
  std::map<std::string, std::string> values;
  // The WWWKEY values expected to be accepted, in file order.
  std::vector<std::string> keys;
};

// Builds the table that the first test runs row by row. A row states its expected log by hand, and
// echo_block and page_log_lines turn that into bytes, so a new rule needs a new row and no new
// test code.
std::vector<config_case> cases() {
  std::vector<config_case> c;
  c.push_back({"empty file", "", "", {}, {}});
  // The blanks stay with their side of the equals sign: the key is "WEBSUB " and the value "
  // C:\WEB". The log joins them with " = ", which is why two blanks stand on each side of the
  // sign.
  c.push_back({"blanks around the equals sign make an unknown key",
               "WEBSUB = C:\\WEB\r\n",
               "Unrecognized: WEBSUB  =  C:\\WEB\n",
               {},
               {}});
  c.push_back({"keys and words in any case",
               "websub=Web\r\nIncFileDate=yes\r\nAccess=direct\r\nINCFILESIZE=Yes\r\n",
               "",
               {{"WEBSUB", "Web"}, {"INCFILEDATE", "1"}, {"ACCESS", "1"}, {"INCFILESIZE", "1"}},
               {}});
  // INCFILEDATE goes from 1 back to 0 on "no", INCFILECNT keeps its 1 through the empty line, and
  // YESS shows that the whole word is compared, not just its first three letters.
  c.push_back({"a flag is 0 for any value but YES, unchanged by an empty one",
               "INCFILEDATE=YES\r\nINCFILEDATE=no\r\nINCFILECNT=YES\r\nINCFILECNT=\r\n"
               "INCFILEDLDS=YESS\r\n",
               "",
               {{"INCFILEDATE", "0"}, {"INCFILECNT", "1"}, {"INCFILEDLDS", "0"}},
               {}});
  c.push_back({"the last non-empty value wins",
               "WEBSUB=a\r\nWEBSUB=\r\nWEBSUB=b\r\nWEBSUB=\r\n",
               "",
               {{"WEBSUB", "b"}},
               {}});
  // FTP sets 2, and the two lines after it must neither reset that nor add an "Unrecognized" line.
  c.push_back({"ACCESS takes DIRECT or FTP and ignores anything else silently",
               "ACCESS=FTP\r\nACCESS=bogus\r\nACCESS=\r\n",
               "",
               {{"ACCESS", "2"}},
               {}});
  c.push_back({"ACCESS none", "ACCESS=none\r\n", "", {}, {}});
  // The line is split at its first equals sign, so LIBLIST=a=b gives "a=b". Blanks after the sign
  // and at the end of the line belong to the value.
  c.push_back({"values keep blanks and equals signs",
               "LIBLIST=a=b\r\nLIBSUB=libs  \r\nFTPNAME= host\r\n",
               "",
               {{"LIBLIST", "a=b"}, {"LIBSUB", "libs  "}, {"FTPNAME", " host"}},
               {}});
  // A line that starts with a blank is dropped like one that starts with "#", so WEBSUB stays
  // unset and nothing is logged for it.
  c.push_back({"comments, lines without equals and empty lines are ignored",
               "#WEBSUB=x\r\n WEBSUB=y\r\n\r\nno equals here\r\nLIBHEAD=h.txt\r\n",
               "",
               {{"LIBHEAD", "h.txt"}},
               {}});
  // The tab remains part of the key, which then matches no setting. With an empty key the log
  // shows two blanks after the colon: one from the prefix and one from " = ".
  c.push_back({"a tab is not a comment; an empty key is unknown",
               "\tWEBSUB=x\r\n=value\r\n",
               "Unrecognized: \tWEBSUB = x\nUnrecognized:  = value\n",
               {},
               {}});
  c.push_back({"last line without a line end is taken whole",
               "ZIPMFL=list.zip\r\nASCMFL=list.txt",
               "",
               {{"ZIPMFL", "list.zip"}, {"ASCMFL", "list.txt"}},
               {}});
  // An empty WWWKEY line is skipped while there is still room for keys, so the two keys end up
  // next to each other.
  c.push_back({"WWWKEY master in lower case is kept as written",
               "WWWKEY=master\r\nWWWKEY=\r\nWWWKEY=Guest\r\n",
               "",
               {},
               {"master", "Guest"}});
  {
    // Ten keys fill the list. After that even an empty WWWKEY line is logged as unrecognized,
    // although the same line is passed over silently while the list has room, so the order of
    // these lines matters.
    config_case eleven{"an eleventh WWWKEY is unrecognised", "", "", {}, {}};
    for (int i = 1; i <= 11; ++i) eleven.cfg += "WWWKEY=k" + std::to_string(i) + "\r\n";
    eleven.cfg += "WWWKEY=\r\n";
    for (int i = 1; i <= 10; ++i) eleven.keys.push_back("k" + std::to_string(i));
    eleven.unrecognized = "Unrecognized: WWWKEY = k11\nUnrecognized: WWWKEY = \n";
    c.push_back(eleven);
  }
  c.push_back({"a key longer than fifteen characters is kept whole",
               "WWWKEY=abcdefghijklmnopqrstuvwxyz\r\n",
               "",
               {},
               {"abcdefghijklmnopqrstuvwxyz"}});
  c.push_back({"every text setting",
               "WEBSUB=w\r\nLIBLIST=l\r\nLIBSUB=s\r\nFTPNAME=f\r\nLIBPFX=p\r\nASCMFL=a\r\n"
               "ZIPMFL=z\r\nLIBHEAD=lh\r\nLIBFOOT=lf\r\nFILEHEAD=fh\r\nFILEFOOT=ff\r\n",
               "",
               {{"WEBSUB", "w"},
                {"LIBLIST", "l"},
                {"LIBSUB", "s"},
                {"FTPNAME", "f"},
                {"LIBPFX", "p"},
                {"ASCMFL", "a"},
                {"ZIPMFL", "z"},
                {"LIBHEAD", "lh"},
                {"LIBFOOT", "lf"},
                {"FILEHEAD", "fh"},
                {"FILEFOOT", "ff"}},
               {}});
  c.push_back({"unknown keys are logged in file order before the block",
               "COLOR=blue\r\nWEBSUB=w\r\nSIZE=10\r\n",
               "Unrecognized: COLOR = blue\nUnrecognized: SIZE = 10\n",
               {{"WEBSUB", "w"}},
               {}});
  // The hex escape stops at "L", which is not a hex digit, so the second line starts with the
  // single byte 0x1A. LIBLIST after it must stay unset.
  c.push_back({"Ctrl-Z ends the file", "WEBSUB=a\r\n\x1aLIBLIST=b\r\n", "", {{"WEBSUB", "a"}}, {}});
  c.push_back({"line feeds alone end lines too",
               "WEBSUB=a\nLIBLIST=b\n",
               "",
               {{"WEBSUB", "a"}, {"LIBLIST", "b"}},
               {}});
  // Without a line feed the whole file is one line, and the CR at its very end is kept in the
  // value too.
  c.push_back({"a lone CR is part of the value",
               "WEBSUB=a\rLIBLIST=b\r",
               "",
               {{"WEBSUB", "a\rLIBLIST=b\r"}},
               {}});
  // The length is given because a plain literal would stop at the NUL: 9 characters, the NUL,
  // "cd=ef" with its line end (7) and "LIBLIST=x" with its own (11) make 28. The "cd=ef" part must
  // vanish without an "Unrecognized" line, and the next line must still be read.
  c.push_back({"a NUL ends the text of its line",
               std::string("WEBSUB=ab\0cd=ef\r\nLIBLIST=x\r\n", 28),
               "",
               {{"WEBSUB", "ab"}, {"LIBLIST", "x"}},
               {}});
  c.push_back({"SITEURL takes an absolute address only",
               "SITEURL=bbs.example.org/files/\r\nSITEURL=/files/\r\nSITEURL=https:///x\r\n"
               "SITEURL=https://bbs.example.org/files/\r\nSITEURL=\r\n",
               "Unrecognized: SITEURL = bbs.example.org/files/\nUnrecognized: SITEURL = /files/\n"
               "Unrecognized: SITEURL = https:///x\n",
               {{"SITEURL", "https://bbs.example.org/files/"}},
               {}});
  // The scheme is matched in any letter case but the value is kept as written. The first address
  // is accepted and then replaced by the last, while the five between them are logged and change
  // nothing.
  c.push_back({"SITEURL takes an http or https address only",
               "SITEURL=http://a.example/\r\nSITEURL=javascript://x%0Aalert(1)\r\n"
               "SITEURL=ftp://a.example/\r\nSITEURL=file://host/x\r\nSITEURL=data://a\r\n"
               "SITEURL=https:/a.example/\r\nSITEURL=HTTPS://B.example/\r\n",
               "Unrecognized: SITEURL = javascript://x%0Aalert(1)\n"
               "Unrecognized: SITEURL = ftp://a.example/\nUnrecognized: SITEURL = file://host/x\n"
               "Unrecognized: SITEURL = data://a\nUnrecognized: SITEURL = https:/a.example/\n",
               {{"SITEURL", "HTTPS://B.example/"}},
               {}});
  c.push_back({"NEWHEAD and NEWFOOT are texts, echoed after CHARSET and before the keys",
               "WWWKEY=k\r\nNEWFOOT=nf\r\nNEWHEAD=nh\r\nCHARSET=utf-8\r\n",
               "",
               {{"CHARSET", "utf-8"}, {"NEWHEAD", "nh"}, {"NEWFOOT", "nf"}},
               {"k"}});
  // SEARCH ends as 0 rather than unset: "no" turns the earlier "yes" off, and the empty line after
  // it changes nothing.
  c.push_back({"SEARCH is a flag echoed when given, SEARCHHEAD and SEARCHFOOT texts, after NEWFOOT",
               "WWWKEY=k\r\nSEARCHFOOT=sf\r\nsearch=yes\r\nNEWFOOT=nf\r\nSEARCHHEAD=sh\r\n"
               "SEARCH=no\r\nSEARCH=\r\n",
               "",
               {{"NEWFOOT", "nf"}, {"SEARCH", "0"}, {"SEARCHHEAD", "sh"}, {"SEARCHFOOT", "sf"}},
               {"k"}});
  {
    // Lines are read 255 characters at a time: each piece is a line of its own.
    std::string value(300, 'v');
    // "FTPNAME=" takes 8 of the 255 characters, which leaves 247 for the value. The other 53 form
    // a piece without an equals sign, which is ignored silently.
    config_case long_line{"a line of 300 characters is read in two pieces",
                          "FTPNAME=" + value + "\r\n",
                          "",
                          {{"FTPNAME", std::string(247, 'v')}},
                          {}};
    c.push_back(long_line);
    // The first piece is the 250 A's and "WEBSU", with no equals sign, so it is ignored. The
    // second is "B=zz", whose key "B" is unknown.
    config_case split_key{"the second piece of a long line can hold a key",
                          std::string(250, 'A') + "WEBSUB=zz\r\n",
                          "Unrecognized: B = zz\n",
                          {},
                          {}};
    c.push_back(split_key);
  }
  return c;
}

// The log lines the page writers add for settings whose files are absent in these tests.
std::string page_log_lines(const std::map<std::string, std::string>& values) {
  // An unset setting is printed as "(null)" in the log, so the same text is expected here.
  auto value = [&](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string("(null)") : it->second;
  };
  std::string out;
  // The "Could not stat" messages have no line end, so the next message continues on the same
  // line: ASCMFL=a and ZIPMFL=z give "Could not stat aCould not stat z". An unset list is not
  // looked for and adds nothing.
  if (values.count("ASCMFL")) out += "Could not stat " + value("ASCMFL");
  if (values.count("ZIPMFL")) out += "Could not stat " + value("ZIPMFL");
  // These two lines are expected even when the setting is unset, as "Could not open LIBHEAD:
  // (null)". FILEHEAD and FILEFOOT add nothing here; their lines come with library pages, which
  // the hand-written log covers.
  out += "Could not open LIBHEAD: " + value("LIBHEAD") + "\n";
  out += "Could not open LIBFOOT: " + value("LIBFOOT") + "\n";
  return out;
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool ends_with(const std::string& text, const std::string& end) {
  // The size is checked first because the subtraction is unsigned: for a text shorter than the
  // ending it would wrap, and compare would throw out_of_range.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(configuration, every_rule_gives_its_log_bytes) {
  for (const auto& c : cases()) {
    // A new fixture for each row keeps the log and settings of one row out of the next.
    run_fixture run;
    run.dir.write("qx_www.cfg", c.cfg);
    auto result = run.run();
    EXPECT_EQ(result.exit_code, 0) << c.name;
    // No site directory exists here, so the index page goes to standard output between the
    // console lines.
    EXPECT_TRUE(starts_with(result.out, opening_line)) << c.name;
    EXPECT_TRUE(ends_with(result.out, closing_line)) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    // Compares the whole log, so order counts as well: unrecognized lines, the echo block, an
    // empty line, then the page writers' messages.
    EXPECT_EQ(run.dir.read("qx_www.log"),
              crlf(c.unrecognized + echo_block(c.values, c.keys) + "\n" + page_log_lines(c.values)))
        << c.name;
    // The configuration and the log are two of the four, and the catalogue accounts for the
    // others. A page written to disk by mistake would raise the count.
    EXPECT_EQ(run.dir.files().size(), 4u)
        << c.name << ": the catalogue, the configuration and the log";
  }
}

// The oracle above and the program against two logs written out by hand from the configuration
// rules, kept beside the oracle (tests/support/log_of_*.txt, with LF line ends; the program writes
// CR LF): an empty configuration file, and one that sets every setting of the echo, with the
// rules' edge cases, on a catalogue of two libraries.
TEST(configuration, the_oracle_and_the_program_give_the_logs_written_out_by_hand) {
  struct hand_written {
    const char* file;
    std::string cfg;
    std::string unrecognized;
    std::map<std::string, std::string> values;
    std::vector<std::string> keys;
  };
  // The second entry mixes the rules in one file: "WEBSUB = C:\WEB" is refused before "websub=web"
  // sets the value, an empty INCFILEDLDS is echoed as 0, and the last WWWKEY has no line end.
  const hand_written logs[] = {
      {"log_of_empty_configuration.txt", "", "", {}, {}},
      {"log_of_every_setting.txt",
       "# the board's file site\r\nWEBSUB = C:\\WEB\r\nwebsub=web\r\nLibList=index.htm\r\n"
       "LIBSUB=libs\r\nFTPNAME=ftp.example.org\r\nLIBPFX=/pub/files/\r\nASCMFL=allfiles.txt\r\n"
       "ZIPMFL=allfiles.zip\r\nLIBHEAD=head.txt\r\nLIBFOOT=foot.txt\r\nIncFileCnt=yes\r\n"
       "FILEHEAD=filehead.txt\r\nFILEFOOT=filefoot.txt\r\nINCFILEDATE=YES\r\nINCFILEDATE=no\r\n"
       "INCFILESIZE=Yes\r\nINCFILEDLDS=\r\nACCESS=ftp\r\nACCESS=bogus\r\nCOLOR=blue\r\n"
       "\tWEBSUB=x\r\nWWWKEY=master\r\nWWWKEY=Guest",
       "Unrecognized: WEBSUB  =  C:\\WEB\nUnrecognized: COLOR = blue\nUnrecognized: \tWEBSUB = x\n",
       {{"WEBSUB", "web"},
        {"LIBLIST", "index.htm"},
        {"LIBSUB", "libs"},
        {"FTPNAME", "ftp.example.org"},
        {"LIBPFX", "/pub/files/"},
        {"ASCMFL", "allfiles.txt"},
        {"ZIPMFL", "allfiles.zip"},
        {"LIBHEAD", "head.txt"},
        {"LIBFOOT", "foot.txt"},
        {"INCFILECNT", "1"},
        {"FILEHEAD", "filehead.txt"},
        {"FILEFOOT", "filefoot.txt"},
        {"INCFILEDATE", "0"},
        {"INCFILESIZE", "1"},
        {"INCFILEDLDS", "0"},
        {"ACCESS", "2"}},
       {"master", "Guest"}},
  };
  for (const auto& log : logs) {
    const std::string by_hand = test_support::source_file(std::string("tests/support/") + log.file);
    // If no text was read the test stops here, since every comparison below depends on it.
    ASSERT_FALSE(by_hand.empty()) << log.file;
    // The page writers' lines follow the block: the two master lists, the head and foot of the
    // index page and, where there are libraries, the library pages' head and foot once each.
    const std::string pages_part =
        log.values.empty()
            ? page_log_lines(log.values)
            : "Could not stat allfiles.txtCould not stat allfiles.zip"
              "Could not open LIBHEAD: head.txt\nCould not open FILEHEAD: filehead.txt\n"
              "Could not open FILEFOOT: filefoot.txt\nCould not open LIBFOOT: foot.txt\n";
    // The expected-text helpers are checked against the hand-written log before the program is. An
    // error shared by the helpers and the program would pass the table test but fail here.
    EXPECT_EQ(log.unrecognized + echo_block(log.values, log.keys) + "\n" + pages_part, by_hand)
        << log.file;

    // Started with false because this test writes its own catalogue below.
    run_fixture run(false);
    std::vector<test_support::library_spec> libraries;
    std::vector<test_support::file_spec> files;
    if (!log.values.empty()) {
      // WEBSUB names this folder, so the pages go to files there. The libs folder below it is not
      // created here.
      run.dir.make_dir("web");
      for (const char* name : {"GAMES", "UTILS"}) {
        libraries.emplace_back().library = name;
        // Each library gets one file, such as GAMES.ZIP in GAMES, so that library pages are
        // written and FILEHEAD and FILEFOOT are tried.
        files.emplace_back().library = name;
        files.back().name = std::string(name) + ".ZIP";
      }
    }
    test_support::write_catalogue(run.dir.path(), libraries, files);
    run.dir.write("qx_www.cfg", log.cfg);
    EXPECT_EQ(run.run().exit_code, 0) << log.file;
    EXPECT_EQ(run.dir.read("qx_www.log"), crlf(by_hand)) << log.file;
  }
}

TEST(configuration, binary_garbage_without_line_ends_never_crashes) {
  std::string garbage;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  unsigned state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state, because the lowest bits of such a generator repeat after a
    // short period.
    char c = static_cast<char>(state >> 16);
    // A line feed would end the line and a Ctrl-Z the file, so both become "x". The 20000 bytes
    // then form a single line that can be split only by the reading limit, with NULs and lone CRs
    // left in.
    garbage += (c == '\n' || c == '\x1a') ? 'x' : c;
  }
  run_fixture run;
  run.dir.write("qx_www.cfg", garbage);
  auto result = run.run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(starts_with(result.out, opening_line));
  EXPECT_TRUE(ends_with(result.out, closing_line));
  std::string log = run.dir.read("qx_www.log");
  // The bytes may yield any number of "Unrecognized" lines, so the check is just that the run got
  // as far as the settings block.
  EXPECT_NE(log.find(crlf("Values read from QX_WWW.CFG:\n")), std::string::npos);
}

TEST(run_sequence, a_missing_configuration_file_leaves_an_empty_log_and_exit_code_1) {
  run_fixture run(false);
  auto result = run.run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            std::string(opening_line) + "\aFatal Error!\nCould not open QX_WWW.CFG for read.\a\n");
  // The empty log shows that it is created before the configuration is opened. With no catalogue
  // in the folder, it is the sole file left.
  EXPECT_EQ(run.dir.files(), (std::map<std::string, std::string>{{"qx_www.log", ""}}));
}

TEST(run_sequence, a_log_that_cannot_be_created_ends_the_run_before_the_configuration) {
  run_fixture run(false);
  // A folder that already has the log's name makes opening it for writing fail, without relying on
  // file permissions.
  run.dir.make_dir("qx_www.log");
  run.dir.write("qx_www.cfg", "WEBSUB=web\r\n");
  auto result = run.run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            std::string(opening_line) + "\aFatal Error!\nCould not open QX_WWW.LOG for write.\a\n");
  // The listing holds files and not folders, so the blocking folder does not appear and the
  // configuration must be unchanged.
  EXPECT_EQ(run.dir.files(),
            (std::map<std::string, std::string>{{"qx_www.cfg", "WEBSUB=web\r\n"}}));
}

TEST(run_sequence, an_old_log_is_replaced) {
  run_fixture run;
  // Far longer than the new log, so old bytes left behind by a file that was not truncated, or was
  // appended to, would fail the comparison.
  run.dir.write("qx_www.log", std::string(100000, 'o'));
  run.dir.write("qx_www.cfg", "");
  EXPECT_EQ(run.run().exit_code, 0);
  EXPECT_EQ(run.dir.read("qx_www.log"), crlf(echo_block({}) + "\n" + page_log_lines({})));
}

}  // namespace
