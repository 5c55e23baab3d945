// Whole-program tests of the generated site on catalogues written with the project's Btrieve
// writer: every page, the log and the console compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/failing_file_system.h"
#include "tests/support/in_process.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::closing_line;
using test_support::credit_lines;
using test_support::crlf;
using test_support::default_index_head;
using test_support::default_library_head;
using test_support::file_spec;
using test_support::library_spec;
using test_support::opening_line;

// Blanks that bring a description line under the text column: a file name is padded to 12
// characters and two blanks follow, so EDITOR.ZIP (10) gets 4 blanks and a full 12-character name
// gets 2.
const std::string spaces14(14, ' ');

// Wraps the expected list items in the default head and foot of the index page. Callers write
// plain line feeds, because crlf turns them into CR LF over the whole text at the end; items that
// already held CR LF would not suit it.
std::string index_text(const std::string& items) {
  return crlf(std::string(default_index_head) + "<PRE>\n<OL>\n" + items + "</OL>\n</PRE>\n" +
              credit_lines + "<HR></BODY></HTML>\n");
}

// Same scheme for a library page with the default head and foot. The notes go between the heading
// and the line break tag, the file entries into the preformatted block. Unlike the index page, the
// default foot here has no rule after the credit lines.
std::string library_text(const std::string& heading_and_notes, const std::string& entries) {
  return crlf(std::string(default_library_head) + heading_and_notes + "<BR>\n<PRE>\n" + entries +
              "</PRE>\n" + credit_lines + "</BODY></HTML>\n");
}

// The console of a run that walked `records` records, with "finished" lines at the given records.
std::string console(int records, const std::vector<std::pair<int, std::string>>& finished_after,
                    const std::string& last_finished = "") {
  // Indexed by record number modulo 4 with counting from 1, so record 1 shows |, 2 shows /, 3
  // shows -, and the backslash first appears at record 4.
  const char marks[] = "\\|/-";
  std::string out = opening_line;
  for (int i = 1; i <= records; ++i) {
    out += std::string("\b") + marks[i % 4];
    // A page is finished when the first record of the next shown library has turned the mark.
    for (const auto& [at, name] : finished_after) {
      // The finished line comes after the mark of the record that triggered it. With {2, "GAMES"}
      // the text runs: mark 1, mark 2, finished GAMES, mark 3.
      if (at == i) out += "\bfinished " + name + "\n";
    }
  }
  // The last page has no following record to close it, so its line comes after all marks. An empty
  // name means that no page was open when the walk ended.
  if (!last_finished.empty()) out += "\bfinished " + last_finished + "\n";
  return out + closing_line;
}

// Scratch directory with the web folder and a configuration already in place. The constructor's
// argument is appended to the two fixed settings, so each added setting needs its own CR LF. Tests
// that need WEBSUB missing, or another LIBLIST, use run_fixture directly.
struct site : run_fixture {
  explicit site(const std::string& cfg) {
    dir.make_dir("web");
    dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\n" + cfg);
  }
  // Writes both catalogue files with the writer's default options. Tests that need a
  // case-sensitive walk key call write_catalogue themselves.
  void catalogue(const std::vector<library_spec>& libraries, const std::vector<file_spec>& files) {
    test_support::write_catalogue(dir.path(), libraries, files);
  }
};

// The count shown on the index page is the total less the uncounted files: 125 - 2 = 123. It
// appears just where INCFILECNT=YES is set.
library_spec games() {
  library_spec l;
  l.library = "GAMES";
  l.title = "Games and puzzles";
  l.file_total = 125;
  l.uncounted_files = 2;
  return l;
}

// The stored date holds complements: year 200 - 104 = 96, month 12 - 09 = 3, day 31 - 16 = 15. The
// download count is printed without its leading zeros, and each description line ends in a
// carriage return, without which it would not be listed.
file_spec editor(const std::string& library = "UTILS") {
  file_spec f;
  f.library = library;
  f.name = "EDITOR.ZIP";
  f.date = "1040916";  // 03/15/96
  f.size = 987;
  f.downloads = "0000000000000042";
  f.description = "Small text editor\rVersion 2\r";
  return f;
}

TEST(site, the_index_line_of_a_shown_library) {
  site s("LIBSUB=libs\r\nINCFILECNT=YES\r\n");
  s.dir.make_dir("web/libs");
  file_spec f = editor("GAMES");
  s.catalogue({games()}, {f});
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  // The name is padded to 8 columns after the closing tag, then come two blanks and the title
  // padded to 41 columns (17 characters + 24 blanks). The count is right-aligned in 4 columns.
  EXPECT_EQ(s.dir.read("web/index.htm"),
            index_text("<LI><A HREF=\"libs/games.htm\">GAMES</A>   " + std::string("  ") +
                       "Games and puzzles" + std::string(24, ' ') + "  [ 123 files]\n"));
  EXPECT_EQ(result.out, console(1, {}, "GAMES"));
}

// One configuration and the exact entry it must give for the file made by editor().
struct entry_case {
  const char* name;
  std::string cfg;
  std::string entry;
};

TEST(site, file_entries_in_every_column_combination) {
  const std::string link = "<A HREF=\"utils/editor.zip\">EDITOR.ZIP</A>";
  const std::string date = "03/15/96  ";
  // The number is right-aligned in 8 columns, so 987 gets five leading blanks.
  const std::string size = "     987 bytes  ";
  const std::string dlds = "(downloads 42)";
  const std::string lines = spaces14 + "Small text editor\n" + spaces14 + "Version 2\n";
  // With any column switched on, the description starts on the line below and all its lines are
  // indented. With none, its first line follows the name directly. Links use the lower-cased
  // library and file names, while the visible name keeps its stored case.
  const entry_case cases[] = {
      {"all columns", "ACCESS=DIRECT\r\nINCFILEDATE=YES\r\nINCFILESIZE=YES\r\nINCFILEDLDS=YES\r\n",
       "\n" + link + "    " + date + size + dlds + "\n" + lines},
      {"no columns", "ACCESS=DIRECT\r\n",
       "\n" + link + "    Small text editor\n" + spaces14 + "Version 2\n"},
      {"date", "ACCESS=DIRECT\r\nINCFILEDATE=YES\r\n", "\n" + link + "    " + date + "\n" + lines},
      {"size", "ACCESS=DIRECT\r\nINCFILESIZE=YES\r\n", "\n" + link + "    " + size + "\n" + lines},
      {"downloads", "ACCESS=DIRECT\r\nINCFILEDLDS=YES\r\n",
       "\n" + link + "    " + dlds + "\n" + lines},
      {"date and size", "ACCESS=DIRECT\r\nINCFILEDATE=YES\r\nINCFILESIZE=YES\r\n",
       "\n" + link + "    " + date + size + "\n" + lines},
      {"date and downloads", "ACCESS=DIRECT\r\nINCFILEDATE=YES\r\nINCFILEDLDS=YES\r\n",
       "\n" + link + "    " + date + dlds + "\n" + lines},
      {"size and downloads", "ACCESS=DIRECT\r\nINCFILESIZE=YES\r\nINCFILEDLDS=YES\r\n",
       "\n" + link + "    " + size + dlds + "\n" + lines},
      {"no links", "", "\nEDITOR.ZIP    Small text editor\n" + spaces14 + "Version 2\n"},
      {"FTP links with unset host and prefix", "ACCESS=FTP\r\n",
       "\n<A HREF=\"ftp://(null)(null)/utils/editor.zip\">EDITOR.ZIP</A>    Small text editor\n" +
           spaces14 + "Version 2\n"},
      {"FTP links", "ACCESS=FTP\r\nFTPNAME=ftp.board.example\r\nLIBPFX=/pub\r\n",
       "\n<A HREF=\"ftp://ftp.board.example/pub/utils/editor.zip\">EDITOR.ZIP</A>    Small text "
       "editor\n" +
           spaces14 + "Version 2\n"},
  };
  library_spec utils;
  utils.library = "UTILS";
  utils.title = "Utilities";
  for (const auto& c : cases) {
    // A new scratch directory for each case, so no page left by an earlier configuration can
    // satisfy the comparison.
    site s(c.cfg);
    s.catalogue({utils}, {editor()});
    auto result = s.run();
    ASSERT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(s.dir.read("web/utils.htm"), library_text("<H3>Utilities  (UTILS)</H3>\n", c.entry))
        << c.name;
  }
}

TEST(site, shown_hidden_and_missing_libraries_in_walk_order) {
  library_spec a, b, c;
  a.library = "ALPHA";
  a.title = "First";
  // Empty notes are skipped, wherever they stand, and the others reach the page unescaped, markup
  // included.
  a.notes = {"Note one", "", "<b>bold & raw</b>", "", ""};
  b.library = "BETA";
  b.title = "Hidden";
  // No WWWKEY matches this one, so BETA stays hidden although its record exists. DELTA, below, has
  // files but no library record; both must end up without a page.
  b.view_key = "SECRET";
  c.library = "GAMMA";
  c.title = "Third";
  // Differs in case from the configured GUEST and still matches.
  c.view_key = "guest";
  std::vector<file_spec> files;
  for (const char* lib : {"ALPHA", "ALPHA", "BETA", "DELTA", "GAMMA"}) {
    file_spec f = editor(lib);
    // The running number is the count of files added so far, which makes the names ALP0, ALP1,
    // BET2, DEL3 and GAM4. The number in an entry thus tells which record it came from.
    f.name = std::string(lib).substr(0, 3) + std::to_string(files.size()) + ".ZIP";
    f.description = "d\r";
    files.push_back(f);
  }
  site s("WWWKEY=GUEST\r\n");
  // The libraries are stored in reverse order on purpose: the index must follow the walk over the
  // file records, not the order of the library records.
  s.catalogue({c, b, a}, files);
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0);
  // ALPHA is finished at record 5, not at 3: the records of hidden BETA and missing DELTA turn the
  // mark but do not close the open page. Only GAMMA's first record does.
  EXPECT_EQ(result.out, console(5, {{5, "ALPHA"}}, "GAMMA"));
  EXPECT_EQ(s.dir.read("web/index.htm"),
            index_text("<LI><A HREF=\"alpha.htm\">ALPHA</A>   " + std::string("  First") +
                       std::string(36, ' ') + "\n" + "<LI><A HREF=\"gamma.htm\">GAMMA</A>   " +
                       "  Third" + std::string(36, ' ') + "\n"));
  EXPECT_EQ(s.dir.read("web/alpha.htm"),
            library_text("<H3>First  (ALPHA)</H3>\nNote one\n<b>bold & raw</b>\n",
                         "\nALP0.ZIP      d\n\nALP1.ZIP      d\n"));
  EXPECT_EQ(s.dir.read("web/gamma.htm"),
            library_text("<H3>Third  (GAMMA)</H3>\n", "\nGAM4.ZIP      d\n"));
  EXPECT_FALSE(s.dir.exists("web/beta.htm"));
  EXPECT_FALSE(s.dir.exists("web/delta.htm"));
}

// One library of one file with the given view and download keys, under the given configuration.
struct key_case {
  const char* name;
  std::string cfg;
  std::string view_key;
  std::string download_key;
  // Whether the library gets a page and an index line.
  bool shown;
  // Whether file names on the page are links; this has no effect on the comparison when the
  // library is hidden.
  bool linked;
};

TEST(site, visitor_keys_decide_what_is_shown_and_linked) {
  // The view key and the download key are tested separately, so a library can be shown with plain
  // names. In the last case the tenth WWWKEY, ten, opens the page, but the eleventh is not taken,
  // so the download key eleven stays unmatched and the name is plain.
  const key_case cases[] = {
      {"empty keys show and link with no visitor key", "ACCESS=DIRECT\r\n", "", "", true, true},
      {"an unmatched view key hides", "ACCESS=DIRECT\r\nWWWKEY=guest\r\n", "member", "", false,
       false},
      {"keys match whole, case-blind", "ACCESS=DIRECT\r\nWWWKEY=GUEST\r\n", "guest", "Guest", true,
       true},
      {"a prefix is no match", "ACCESS=DIRECT\r\nWWWKEY=gue\r\n", "guest", "", false, false},
      {"an unmatched download key leaves names plain", "ACCESS=DIRECT\r\nWWWKEY=guest\r\n", "guest",
       "paid", true, false},
      {"MASTER shows and links everything", "ACCESS=DIRECT\r\nWWWKEY=Master\r\n", "sysop", "sysop",
       true, true},
      {"MASTER links nothing without ACCESS", "WWWKEY=MASTER\r\n", "sysop", "", true, false},
      {"the tenth key still counts",
       "ACCESS=DIRECT\r\nWWWKEY=1\r\nWWWKEY=2\r\nWWWKEY=3\r\nWWWKEY=4\r\nWWWKEY=5\r\nWWWKEY=6\r\n"
       "WWWKEY=7\r\nWWWKEY=8\r\nWWWKEY=9\r\nWWWKEY=ten\r\nWWWKEY=eleven\r\n",
       "ten", "eleven", true, false},
  };
  for (const auto& c : cases) {
    site s(c.cfg);
    library_spec l;
    l.library = "UTILS";
    l.title = "Utilities";
    l.view_key = c.view_key;
    l.download_key = c.download_key;
    s.catalogue({l}, {editor()});
    auto result = s.run();
    ASSERT_EQ(result.exit_code, 0) << c.name;
    const std::string name =
        c.linked ? "<A HREF=\"utils/editor.zip\">EDITOR.ZIP</A>" : "EDITOR.ZIP";
    if (c.shown) {
      EXPECT_EQ(s.dir.read("web/utils.htm"),
                library_text("<H3>Utilities  (UTILS)</H3>\n",
                             "\n" + name + "    Small text editor\n" + spaces14 + "Version 2\n"))
          << c.name;
      EXPECT_EQ(result.out, console(1, {}, "UTILS")) << c.name;
    } else {
      // A hidden library's record is still walked, which gives one mark but no finished line. The
      // index page is written all the same, with an empty list.
      EXPECT_FALSE(s.dir.exists("web/utils.htm")) << c.name;
      EXPECT_EQ(result.out, console(1, {})) << c.name;
      EXPECT_EQ(s.dir.read("web/index.htm"), index_text("")) << c.name;
    }
  }
}

TEST(site, head_and_foot_files_of_library_pages) {
  library_spec a, b;
  a.library = "AAA";
  a.title = "A";
  b.library = "BBB";
  b.title = "B";
  file_spec fa = editor("AAA"), fb = editor("BBB");
  // With no description the entry is just the padded name, so the head and foot stand out in the
  // comparison.
  fa.description = fb.description = "";
  {
    // Two libraries are used because the head and foot must appear in full on the second page as
    // well as on the first.
    site s("FILEHEAD=head.txt\r\nFILEFOOT=foot.txt\r\n");
    s.dir.write("head.txt", "<HTML><BODY>\r\n");
    s.dir.write("foot.txt", "bye</BODY></HTML>\r\n");
    s.catalogue({a, b}, {fa, fb});
    ASSERT_EQ(s.run().exit_code, 0);
    const std::pair<const char*, const char*> pages[] = {{"web/aaa.htm", "<H3>A  (AAA)</H3>\n"},
                                                         {"web/bbb.htm", "<H3>B  (BBB)</H3>\n"}};
    for (const auto& [page, heading] : pages) {
      // With a foot file the page gets a rule between the credit lines and the foot's text; the
      // default foot has none.
      EXPECT_EQ(s.dir.read(page),
                crlf("<HTML><BODY>\n" + std::string(heading) + "<BR>\n<PRE>\n\nEDITOR.ZIP    \n" +
                     "</PRE>\n" + credit_lines + "<HR>\nbye</BODY></HTML>\n"))
          << page;
    }
    // Covers FILEHEAD and FILEFOOT with one search, since both messages start with these words.
    EXPECT_EQ(s.dir.read("qx_www.log").find("Could not open FILE"), std::string::npos);
  }
  {
    // A missing head and foot are logged once, for the first page; every page gets the defaults.
    site s("FILEHEAD=gone.txt\r\n");
    s.catalogue({a, b}, {fa, fb});
    ASSERT_EQ(s.run().exit_code, 0);
    EXPECT_EQ(s.dir.read("web/bbb.htm"), library_text("<H3>B  (BBB)</H3>\n", "\nEDITOR.ZIP    \n"));
    std::string log = s.dir.read("qx_www.log");
    // Names that were never configured are logged as (null), a configured but missing file by its
    // name. The order counts too: LIBHEAD before FILEHEAD, and FILEFOOT before LIBFOOT.
    const std::string tail = crlf(
        "Could not open LIBHEAD: (null)\nCould not open FILEHEAD: gone.txt\n"
        "Could not open FILEFOOT: (null)\nCould not open LIBFOOT: (null)\n");
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  }
}

TEST(site, a_library_in_two_stretches_gets_two_lines_and_its_page_anew) {
  // With a case-sensitive walk key, GAMES, UTILS and games come in that order; the look-up of
  // "games" finds GAMES again.
  library_spec g = games(), u;
  u.library = "UTILS";
  u.title = "Utilities";
  file_spec f1 = editor("GAMES"), f2 = editor("UTILS"), f3 = editor("games");
  f1.name = "FIRST.ZIP";
  f3.name = "SECOND.ZIP";
  f1.description = f2.description = f3.description = "";
  site s("");
  test_support::catalogue_options options;
  // Upper-case letters sort before lower-case ones in a case-sensitive key, which splits the two
  // spellings of one library around UTILS. A case-blind key would put them side by side and give a
  // single stretch.
  options.case_blind_walk_key = false;
  test_support::write_catalogue(s.dir.path(), {g, u}, {f3, f2, f1}, options);
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0);
  // Record 2 opens UTILS and finishes GAMES, record 3 opens GAMES again and finishes UTILS, and
  // the end of the walk finishes GAMES a second time.
  EXPECT_EQ(result.out, console(3, {{2, "GAMES"}, {3, "UTILS"}}, "GAMES"));
  const std::string games_line =
      "<LI><A HREF=\"games.htm\">GAMES</A>     Games and puzzles" + std::string(24, ' ') + "\n";
  EXPECT_EQ(s.dir.read("web/index.htm"),
            index_text(games_line + "<LI><A HREF=\"utils.htm\">UTILS</A>     Utilities" +
                       std::string(32, ' ') + "\n" + games_line));
  // The second stretch replaces the page written by the first, so FIRST.ZIP is gone and SECOND.ZIP
  // is the sole entry.
  EXPECT_EQ(s.dir.read("web/games.htm"),
            library_text("<H3>Games and puzzles  (GAMES)</H3>\n", "\nSECOND.ZIP    \n"));
}

// The limit counts characters before escaping: 200 ampersands come out as 1000 characters and none
// is lost. The warning already comes at exactly 200, where nothing is cut yet; 199 passes
// silently. Text that looks like an entity is escaped again.
TEST(site, description_lines_are_escaped_up_to_200_characters) {
  struct {
    const char* name;
    std::string line;
    std::string shown;
    bool warned;
  } cases[] = {
      {"199 characters", std::string(199, 'a'), std::string(199, 'a'), false},
      {"200 characters", std::string(200, 'b'), std::string(200, 'b'), true},
      {"250 characters", std::string(200, 'c') + std::string(50, 'C'), std::string(200, 'c'), true},
      {"200 ampersands", std::string(200, '&'),
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "&amp;";
         return s;
       }(),
       true},
      {"entities", "R&D's <beta> \"q\" &amp;", "R&amp;D's &lt;beta&gt; &quot;q&quot; &amp;amp;",
       false},
      {"tabs and 8-bit bytes pass", "a\tb\xc9\xcd\xbb", "a\tb\xc9\xcd\xbb", false},
  };
  library_spec u;
  u.library = "UTILS";
  u.title = "Utilities";
  for (const auto& c : cases) {
    site s("");
    file_spec f = editor();
    // The closing carriage return is needed: text after the last one is dropped, and the line
    // under test would never be escaped.
    f.description = c.line + "\r";
    s.catalogue({u}, {f});
    auto result = s.run();
    ASSERT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(s.dir.read("web/utils.htm"),
              library_text("<H3>Utilities  (UTILS)</H3>\n", "\nEDITOR.ZIP    " + c.shown + "\n"))
        << c.name;
    const char warning[] = "WWW error - escaped description too long!\n";
    // Compares the whole of standard error, so the warning must come once, with a leading bell
    // character, or not at all.
    EXPECT_EQ(result.err, c.warned ? std::string("\a") + warning : "") << c.name;
    EXPECT_EQ(s.dir.read("qx_www.log").find(crlf(warning)) != std::string::npos, c.warned)
        << c.name;
  }
}

// A piece counts as a line when a carriage return ends it and it is not empty. The unterminated
// tail is dropped before the length check, which is why 250 characters there cause no warning.
TEST(site, descriptions_split_at_carriage_returns) {
  struct {
    const char* name;
    std::string description;
    std::string cfg;
    std::string entry;
  } cases[] = {
      {"empty pieces are skipped", "one\r\r\rtwo\r", "",
       "\nEDITOR.ZIP    one\n" + spaces14 + "two\n"},
      {"text after the last CR is dropped", "one\rtail", "", "\nEDITOR.ZIP    one\n"},
      {"no CR at all writes no line", "just text", "", "\nEDITOR.ZIP    \n"},
      {"a tail of 250 characters is dropped without a warning", "one\r" + std::string(250, 't'), "",
       "\nEDITOR.ZIP    one\n"},
      {"with a column every line is indented", "one\r", "INCFILEDLDS=YES\r\n",
       "\nEDITOR.ZIP    (downloads 42)\n" + spaces14 + "one\n"},
  };
  library_spec u;
  u.library = "UTILS";
  u.title = "Utilities";
  for (const auto& c : cases) {
    site s(c.cfg);
    file_spec f = editor();
    f.description = c.description;
    s.catalogue({u}, {f});
    auto result = s.run();
    ASSERT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(s.dir.read("web/utils.htm"), library_text("<H3>Utilities  (UTILS)</H3>\n", c.entry))
        << c.name;
    // No line shown here reaches the escaping limit.
    EXPECT_EQ(result.err, "") << c.name;
  }
}

TEST(site, records_with_empty_or_zero_dates_are_not_listed_and_other_fields_print_as_stored) {
  library_spec u;
  u.library = "UTILS";
  u.title = "Utilities";
  std::vector<file_spec> files;
  // The description is left empty so that each entry is one line and only the columns differ.
  auto add = [&](const std::string& name, const std::string& date, const std::string& downloads,
                 std::int32_t size) {
    file_spec f = editor();
    f.name = name;
    f.date = date;
    f.downloads = downloads;
    f.size = size;
    f.description = "";
    files.push_back(f);
  };
  // An empty date and, in the next record, an all-zero date keep a file off the page.
  add("A.ZIP", "", "0001", 1);
  add("B.ZIP", "0000000", "0001", 2);
  // The month group 0A has no leading nonzero digits and reads as 0, so 12 - 0 gives month 12; the
  // day is 31 - 16 = 15 and the year 200 - 103 = 97. A negative size is printed with its sign.
  add("C.ZIP", "1030A16", "0000000000000000", -5);
  // Six characters are not a valid date, yet the file is listed: its date column is empty and just
  // the two separating blanks remain. The nine-digit size exceeds the 8 columns and is printed in
  // full, and an empty download count shows as 0.
  add("D.ZIP", "103091", "", 123456789);
  add("TWELVECHARS1", "0990101", "0000000000000120", 0);
  site s("INCFILEDATE=YES\r\nINCFILESIZE=YES\r\nINCFILEDLDS=YES\r\n");
  s.catalogue({u}, files);
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0);
  // All five records turn the mark, including the two that are not listed.
  EXPECT_EQ(result.out, console(5, {}, "UTILS"));
  EXPECT_EQ(s.dir.read("web/utils.htm"),
            library_text("<H3>Utilities  (UTILS)</H3>\n",
                         "\nC.ZIP         12/15/97        -5 bytes  (downloads 0)\n"
                         "\nD.ZIP           123456789 bytes  (downloads 0)\n"
                         "\nTWELVECHARS1  11/30/01         0 bytes  (downloads 120)\n"));
}

TEST(site, an_empty_catalogue_gives_an_empty_list_and_no_marks) {
  site s("");
  // Libraries are reached through their file records, so one without files gets neither an index
  // line nor a page.
  s.catalogue({games()}, {});
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string(opening_line) + closing_line);
  EXPECT_EQ(s.dir.read("web/index.htm"), index_text(""));
}

// When a page cannot be created, the program makes its directory and tries again. The three blocks
// stop this at different points: the directory cannot be made because its parent is missing, it
// exists already, or it is made and the second try fails too.
TEST(site, a_page_that_cannot_be_created_ends_the_run_with_exit_code_1) {
  {
    // Neither the page nor its directory: WEBSUB itself is missing.
    run_fixture run;
    run.dir.write("qx_www.cfg", "WEBSUB=nowhere\r\nLIBSUB=libs\r\n");
    test_support::write_catalogue(run.dir.path(), {games()}, {editor("GAMES")});
    auto result = run.run();
    EXPECT_EQ(result.exit_code, 1);
    // The index page, which could not be created either, stands on standard output before it.
    const std::string message = "ERROR: could not mkdir(nowhere/libs)\n";
    ASSERT_GE(result.out.size(), message.size());
    EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message);
    std::string log = run.dir.read("qx_www.log");
    // The logged message is one byte longer than the console's, because crlf adds a carriage
    // return before its single line feed.
    ASSERT_GE(log.size(), message.size() + 1);
    EXPECT_EQ(log.substr(log.size() - message.size() - 1), crlf(message));
  }
  {
    // The directory exists, so making it fails as on the original platform.
    site s("LIBSUB=libs\r\n");
    // A directory standing where the page should go makes its creation fail, although web/libs is
    // there.
    s.dir.make_dir("web/libs/games.htm");
    s.catalogue({games()}, {editor("GAMES")});
    auto result = s.run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("ERROR: could not mkdir(web/libs)\n"), std::string::npos);
  }
  {
    // The directory is made, the page still cannot be created.
    site s("LIBSUB=libs\r\n");
    s.catalogue({games()}, {editor("GAMES")});
    auto result = test_support::run_in_process(s.dir.path(), [](run_options& options) {
      // Static, because options keeps a pointer to it after this lambda has returned.
      static test_support::failing_file_system fs(dos::host_files());
      // Creations are counted from 1. The third is the page's first try and the fourth its retry
      // after the directory is made, so two failures in a row are needed; with one, the retry
      // would succeed.
      fs.fail_create_at = 3;  // the log, the index page, then the library page, twice
      fs.fail_create_count = 2;
      options.files = &fs;
    });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(s.dir.exists("web/libs"));
    // The mark of record 1 stands right before the message: the run ends at the first file record,
    // with no finished line between them.
    EXPECT_NE(result.out.find("\b|ERROR: could not open web/libs/games.htm\n"), std::string::npos)
        << result.out;
  }
}

TEST(site, a_library_with_an_unsafe_name_is_never_shown) {
  // Covers dot names, both slashes, a drive-like colon, markup characters and a control character.
  for (const char* name : {"..", ".", "A/B", "A\\B", "C:", "x\"y", "<b>", "TAB\tX"}) {
    library_spec bad, good = games();
    bad.library = name;
    bad.title = "Bad";
    // Two files of the bad library in a row, so that a message logged per record instead of per
    // look-up would show up twice.
    file_spec f1 = editor(name), f2 = editor(name), f3 = editor("GAMES");
    f1.name = "ONE.ZIP";
    f2.name = "TWO.ZIP";
    f1.description = f2.description = f3.description = "";
    site s("");
    s.catalogue({bad, good}, {f1, f2, f3});
    auto result = s.run();
    ASSERT_EQ(result.exit_code, 0) << name;
    std::string log = s.dir.read("qx_www.log");
    std::string skipped = crlf("Skipped library with unsafe name: " + std::string(name) + "\n");
    ASSERT_NE(log.find(skipped), std::string::npos) << name;
    EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << name << ": one look-up, one line";
    auto files = s.dir.files();
    for (const auto& [path, bytes] : files) {
      // Files may lie under web/ or directly in the run's directory, such as the log and the
      // configuration. Anything in another folder would mean that the library name had been used
      // as a path.
      EXPECT_TRUE(path.rfind("web/", 0) == 0 || path.find('/') == std::string::npos) << path;
    }
    EXPECT_TRUE(s.dir.exists("web/games.htm")) << name;
  }
}

TEST(site, a_library_whose_page_would_be_the_index_page_is_listed_without_a_link_or_page) {
  struct clash_case {
    const char* what;
    std::string libsub;   // empty: unset
    std::string liblist;  // the index page, inside WEBSUB
    std::string library;  // the library's name as stored
    // True where the library's page and the index page are the same file, even if the two paths
    // differ in case or spelling.
    bool clash;
  };
  const clash_case cases[] = {
      {"INDEX without LIBSUB", "", "index.htm", "INDEX", true},
      {"index stored in lower case", "", "index.htm", "index", true},
      {"LIBLIST in upper case", "", "INDEX.HTM", "Index", true},
      {"LIBLIST through ./", "", "./index.htm", "INDEX", true},
      {"LIBLIST through a folder and ..", "", "libs/../index.htm", "INDEX", true},
      {"another library named as LIBLIST", "", "board.htm", "BOARD", true},
      {"LIBLIST inside LIBSUB", "libs", "libs/board.htm", "BOARD", true},
      {"INDEX with LIBSUB: its page lies in LIBSUB", "libs", "index.htm", "INDEX", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    library_spec clash;
    clash.library = c.library;
    clash.title = "Clash";
    file_spec f1 = editor(c.library), f2 = editor("GAMES");
    f1.description = f2.description = "";
    run_fixture s;
    // Made in every case, also without LIBSUB, because the path libs/../index.htm can be opened
    // only if libs exists.
    s.dir.make_dir("web/libs");
    s.dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=" + c.liblist + "\r\n" +
                                  (c.libsub.empty() ? "" : "LIBSUB=" + c.libsub + "\r\n"));
    test_support::write_catalogue(s.dir.path(), {clash, games()}, {f1, f2});
    const auto result = s.run();
    ASSERT_EQ(result.exit_code, 0) << result.out;
    const std::string folder = c.libsub.empty() ? "" : c.libsub + "/";
    // Pads the name to 8 columns. The subtraction is unsigned, so library names in this table must
    // not exceed 8 characters; a longer one would wrap to a huge length.
    const std::string fill(8 - c.library.size(), ' ');
    // The target can be the fixed name index.htm because the one case without a clash has the
    // library INDEX.
    const std::string name =
        c.clash ? c.library : "<A HREF=\"" + folder + "index.htm\">" + c.library + "</A>";
    // Walked by key 1: BOARD, GAMES, INDEX.
    const std::string clash_line = "<LI>" + name + fill + "  Clash" + std::string(36, ' ') + "\n";
    const std::string games_line = "<LI><A HREF=\"" + folder + "games.htm\">GAMES</A>   " +
                                   "  Games and puzzles" + std::string(24, ' ') + "\n";
    // BOARD sorts before GAMES, and INDEX after it in either case of its letters, so the first
    // letter settles the order of the two lines.
    const bool clash_first = c.library[0] == 'B';
    EXPECT_EQ(s.dir.read("web/" + c.liblist),
              index_text(clash_first ? clash_line + games_line : games_line + clash_line));
    const std::string log = s.dir.read("qx_www.log");
    const std::string skipped =
        crlf("Skipped library whose page would replace the index page: " + c.library + "\n");
    EXPECT_EQ(log.find(skipped) != std::string::npos, c.clash) << log;
    // When nothing was logged both searches give npos and are equal, so the check also holds for
    // the case without a clash.
    EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << "one look-up, one line";
    EXPECT_EQ(result.out.find("finished " + c.library + "\n") != std::string::npos, !c.clash)
        << result.out;
    EXPECT_TRUE(s.dir.exists("web/" + folder + "games.htm"));
    std::size_t pages = 0;
    // Adds 1 for each file below web/. With a clash these are the index page and games.htm;
    // otherwise the library's own page is the third.
    for (const auto& [path, bytes] : s.dir.files()) pages += path.rfind("web/", 0) == 0;
    EXPECT_EQ(pages, c.clash ? 2u : 3u) << "the index page and the library pages";
  }
}

TEST(site, file_names_are_escaped_in_links_and_text) {
  library_spec u;
  u.library = "UTILS";
  u.title = "Utilities";
  file_spec f = editor();
  // In the link target the ampersand becomes %26 while the angle brackets and the quote become
  // entities; in the visible text all four become entities. The fill counts the 10 stored
  // characters, so 4 blanks follow.
  f.name = "A<B>\"&.ZIP";
  f.description = "";
  site s("ACCESS=DIRECT\r\n");
  s.catalogue({u}, {f});
  ASSERT_EQ(s.run().exit_code, 0);
  EXPECT_EQ(s.dir.read("web/utils.htm"),
            library_text("<H3>Utilities  (UTILS)</H3>\n",
                         "\n<A HREF=\"utils/a&lt;b&gt;&quot;%26.zip\">A&lt;B&gt;&quot;&amp;.ZIP</A>"
                         "    \n"));
}

TEST(site, a_missing_library_does_not_cut_off_a_shown_one) {
  // Key order: GAMES records, a record of the missing library GAMEZ... is impossible between
  // them, but a missing library's records between two stretches of one shown library are not:
  // with a case-sensitive key, "GAMES", "MISSING", "games".
  library_spec g = games();
  file_spec a = editor("GAMES"), m = editor("MISSING"), b = editor("games");
  a.name = "A.ZIP";
  b.name = "B.ZIP";
  a.description = m.description = b.description = "";
  site s("");
  test_support::catalogue_options options;
  options.case_blind_walk_key = false;
  test_support::write_catalogue(s.dir.path(), {g}, {a, m, b}, options);
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0);
  // The record of MISSING turns the mark but finishes nothing, so GAMES stays open and takes the
  // third record too. Compare the test with UTILS in between, where the shown library closes the
  // page and the second stretch starts it anew.
  EXPECT_EQ(result.out, console(3, {}, "GAMES"));
  EXPECT_EQ(s.dir.read("web/games.htm"), library_text("<H3>Games and puzzles  (GAMES)</H3>\n",
                                                      "\nA.ZIP         \n\nB.ZIP         \n"));
}

TEST(site, a_full_disk_is_not_success) {
  library_spec g = games();
  std::vector<file_spec> files;
  for (int i = 0; i < 200; ++i) {
    file_spec f = editor("GAMES");
    f.name = "F" + std::to_string(i) + ".ZIP";
    // Each line is cut to 200 characters, so 200 entries still need at least 40000 for the page,
    // well over the 20000 set as capacity below.
    f.description = std::string(300, 'x') + "\r";
    files.push_back(f);
  }
  site s("");
  s.catalogue({g}, files);
  auto result = test_support::run_in_process(s.dir.path(), [](run_options& options) {
    static test_support::failing_file_system fs(dos::host_files());
    fs.capacity = 20000;
    options.files = &fs;
  });
  EXPECT_EQ(result.exit_code, 1);
  // Matches up to the folder, so the test does not depend on which page runs out of room first.
  EXPECT_NE(result.out.find("ERROR: could not write web/"), std::string::npos) << result.out;
  // A page that was not written completely must not be reported as finished, and the run must not
  // end with its usual closing text.
  EXPECT_EQ(result.out.find("finished"), std::string::npos);
  EXPECT_EQ(result.out.find("Review QX_WWW.LOG"), std::string::npos);
}

TEST(site, a_catalogue_built_with_btrutil_create_and_load) {
  site s("ACCESS=DIRECT\r\nINCFILEDATE=YES\r\n");
  // The part shared by the key segments. It goes after position and length, and the closing
  // segment= setting says whether the next line continues the same key.
  const std::string segment =
      " duplicates=y modifiable=y type=zstring alternate=n "
      "caseinsensitive=y manual=n null=n";
  // The first key is the file name alone, at position 10. The second joins the library name
  // (positions 1 to 9) and the file name, and the walk follows it. Lengths 9 and 13 leave room for
  // 8 and 12 characters plus the terminating zero.
  s.dir.write("galfilf.des",
              "record=1007 variable=n key=2 page=4096 replace=y\r\n"
              "position=10 length=13" +
                  segment +
                  " segment=n\r\n"
                  "position=1 length=9" +
                  segment +
                  " segment=y\r\n"
                  "position=10 length=13" +
                  segment + " segment=n\r\n");
  s.dir.write("galfill.des",
              "record=1018 variable=n key=1 page=4096 replace=y\r\n"
              "position=1 length=9 duplicates=n modifiable=n type=zstring "
              "alternate=n caseinsensitive=y manual=n null=n segment=n\r\n");
  library_spec u;
  u.library = "UTILS";
  u.title = "Utilities";
  file_spec b = editor(), a = editor();
  a.name = "ARC.ZIP";
  // Builds the input of the load command: each record as its length in decimal, a comma, its bytes
  // and CR LF, so five bytes ABCDE become 5,ABCDE. A final 0x1A byte ends the file.
  auto sequential = [](const std::vector<std::vector<std::uint8_t>>& records) {
    std::string out;
    for (const auto& r : records) {
      out += std::to_string(r.size()) + ",";
      out.append(r.begin(), r.end());
      out += "\r\n";
    }
    return out + "\x1a";
  };
  // EDITOR.ZIP is loaded before ARC.ZIP, against key order, so the page shows that the walk uses
  // the key and not the order of loading.
  s.dir.write("files.seq",
              sequential({test_support::file_record_bytes(b), test_support::file_record_bytes(a)}));
  s.dir.write("libraries.seq", sequential({test_support::library_record_bytes(u)}));
  const std::string btrutil = test_support::build_path("btrutil");
  // The order matters: both data files must be created before records can be loaded into them.
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"create", "galfilf.dat", "galfilf.des"},
                                             {"create", "galfill.dat", "galfill.des"},
                                             {"load", "files.seq", "galfilf.dat"},
                                             {"load", "libraries.seq", "galfill.dat"}}) {
    auto made = test_support::run_program(btrutil, command, s.dir.path());
    ASSERT_EQ(made.exit_code, 0) << command[0] << " " << command[1] << ": " << made.err;
  }
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, console(2, {}, "UTILS"));
  const std::string lines = spaces14 + "Small text editor\n" + spaces14 + "Version 2\n";
  EXPECT_EQ(
      s.dir.read("web/utils.htm"),
      library_text("<H3>Utilities  (UTILS)</H3>\n",
                   "\n<A HREF=\"utils/arc.zip\">ARC.ZIP</A>       03/15/96  \n" + lines +
                       "\n<A HREF=\"utils/editor.zip\">EDITOR.ZIP</A>    03/15/96  \n" + lines));
}

}  // namespace
