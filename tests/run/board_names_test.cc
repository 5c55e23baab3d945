// Whole-program tests of a board whose files come from a host with case-blind file names: the files
// the program reads are found whatever the case of their names, the same board gives the same
// site, and every link of the index page names a page that exists under exactly that name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/failing_file_system.h"
#include "tests/support/in_process.h"
#include "tests/support/letter_case.h"
#include "tests/support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::crlf;
using test_support::file_spec;
using test_support::library_spec;

std::string upper(std::string s) { return test_support::upper_case(std::move(s)); }
std::string mixed(std::string s) { return test_support::mixed_case(std::move(s)); }
std::string as_is(std::string s) { return s; }

// The names a run reads: fixed ones, and the ones its configuration gives.
const std::vector<std::string> fixed_names = {"qx_www.cfg", "galfilf.dat", "galfill.dat"};
const std::vector<std::pair<std::string, std::string>> configured_files = {
    {"LIBHEAD", "parts/libhead.htm"},   {"LIBFOOT", "parts/libfoot.htm"},
    {"FILEHEAD", "parts/filehead.htm"}, {"FILEFOOT", "parts/filefoot.htm"},
    {"ASCMFL", "lists/allfiles.txt"},   {"ZIPMFL", "lists/allfiles.zip"},
};

std::string content_of(const std::string& key) {
  if (key == "LIBHEAD") return "<HTML><BODY>\r\n<H1>Our libraries</H1>\r\n";
  if (key == "LIBFOOT") return "Index foot</BODY></HTML>\r\n";
  if (key == "FILEHEAD") return "<HTML><BODY>\r\n";
  if (key == "FILEFOOT") return "Library foot</BODY></HTML>\r\n";
  if (key == "ASCMFL") return std::string(1500, 'a');
  return std::string(2999, 'z');
}

library_spec library(const std::string& name, const std::string& title) {
  library_spec l;
  l.library = name;
  l.title = title;
  l.file_total = 2;
  return l;
}

file_spec file(const std::string& library, const std::string& name) {
  file_spec f;
  f.library = library;
  f.name = name;
  f.description = "A file of " + library + "\r";
  return f;
}

// A board in a fresh folder: the configuration names the files in the case `configured`, and
// every name the run reads is stored on disk in the case `stored`; the site's folder is "web".
struct board {
  run_fixture run{false};
  std::set<std::string> inputs;  // the names on disk of everything the run reads

  board(std::string (*configured)(std::string), std::string (*stored)(std::string)) {
    run.dir.make_dir("web");
    std::string cfg = "WEBSUB=web\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nINCFILECNT=YES\r\n";
    for (const auto& [key, name] : configured_files) {
      cfg += key + "=" + configured(name) + "\r\n";
      put(stored(name), content_of(key));
    }
    put(stored("qx_www.cfg"), cfg);
    test_support::write_catalogue(
        run.dir.path(), {library("GAMES", "Games"), library("Utils", "Utilities")},
        {file("GAMES", "CHESS.ZIP"), file("GAMES", "GO.ZIP"), file("Utils", "EDIT.ZIP")});
    for (const char* name : {"galfilf.dat", "galfill.dat"}) {
      if (stored(name) != name) fs::rename(run.dir / name, run.dir / stored(name));
      inputs.insert(stored(name));
    }
  }

  void put(const std::string& name, const std::string& bytes) {
    run.dir.write(name, bytes);
    inputs.insert(name);
  }

  // Everything the run left beside what it read.
  std::map<std::string, std::string> outputs() const {
    auto all = run.dir.files();
    for (const auto& name : inputs) all.erase(name);
    return all;
  }
};

TEST(board_names, a_board_in_upper_case_gives_the_site_of_the_same_board_in_lower_case) {
  struct {
    const char* name;
    std::string (*configured)(std::string);
    std::string (*stored)(std::string);
  } cases[] = {
      {"names configured in lower case, stored in upper case", as_is, upper},
      {"names configured in upper case, stored in lower case", upper, as_is},
      {"names configured in mixed case, stored in upper case", mixed, upper},
  };
  for (const auto& c : cases) {
    // The reference: the fixed names in lower case, the others stored as they are configured.
    board reference(c.configured, c.configured);
    for (const auto& name : fixed_names) {
      if (c.configured(name) != name) {
        fs::rename(reference.run.dir / c.configured(name), reference.run.dir / name);
        reference.inputs.erase(c.configured(name));
        reference.inputs.insert(name);
      }
    }
    auto expected = reference.run.run();
    ASSERT_EQ(expected.exit_code, 0) << c.name << expected.out;
    // The reference itself found every file, so the comparison below means something.
    const std::string log = reference.run.dir.read("qx_www.log");
    ASSERT_EQ(log.find("Could not"), std::string::npos) << c.name << log;
    const std::string index = reference.run.dir.read("web/index.htm");
    ASSERT_EQ(index.rfind("<HTML><BODY>\r\n<H1>Our libraries</H1>\r\n", 0), 0u) << index;
    ASSERT_NE(index.find("format is 1K in size.\r\n"), std::string::npos) << index;
    ASSERT_NE(index.find("format is 2K in size.\r\n"), std::string::npos) << index;
    ASSERT_NE(reference.run.dir.read("web/libs/utils.htm").find("Library foot"), std::string::npos);

    board b(c.configured, c.stored);
    std::map<std::string, std::string> inputs_before;
    for (const auto& name : b.inputs) inputs_before[name] = b.run.dir.read(name);
    auto result = b.run.run();
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.out, expected.out) << c.name;
    EXPECT_EQ(result.err, expected.err) << c.name;
    EXPECT_EQ(b.outputs(), reference.outputs()) << c.name;
    for (const auto& [name, bytes] : inputs_before) {
      EXPECT_EQ(b.run.dir.read(name), bytes) << c.name << ": " << name << " changed";
    }
  }
}

TEST(board_names, a_name_matched_by_several_names_and_none_exactly_is_not_found) {
  const std::string opening = test_support::opening_line;
  struct {
    const char* name;
    std::vector<std::string> removed;                        // exact names taken away
    std::vector<std::pair<std::string, std::string>> added;  // names that differ only in case
    int exit_code;
    std::string out;        // the console; empty: the console of a complete run
    std::string log_lines;  // lines that must stand in the log
    std::string journal;    // the message of CATASTRO.TXT, if any
  } cases[] = {
      {"the configuration",
       {"qx_www.cfg"},
       {{"QX_WWW.CFG", "WEBSUB=web\r\n"}, {"Qx_Www.Cfg", "WEBSUB=web\r\n"}},
       1,
       opening + "\aFatal Error!\nCould not open QX_WWW.CFG for read.\a\n",
       "",
       ""},
      {"the file catalogue",
       {"galfilf.dat"},
       {{"GALFILF.DAT", ""}, {"GalFilF.dat", ""}},
       90,
       opening,
       "",
       "BTRIEVE OPEN ERROR 12 ON FILE \"galfilf.dat\""},
      {"the library catalogue",
       {"galfill.dat"},
       {{"GALFILL.DAT", ""}, {"galfill.DAT", ""}},
       90,
       opening,
       "",
       "BTRIEVE OPEN ERROR 12 ON FILE \"galfill.dat\""},
      {"a head",
       {"parts/libhead.htm"},
       {{"parts/LIBHEAD.HTM", "x"}, {"parts/LibHead.htm", "x"}},
       0,
       "",
       "Could not open LIBHEAD: parts/libhead.htm\r\n",
       ""},
      {"a master list",
       {"lists/allfiles.txt"},
       {{"lists/ALLFILES.TXT", "x"}, {"lists/AllFiles.txt", "x"}},
       0,
       "",
       "Could not stat lists/allfiles.txt",
       ""},
      {"a folder",
       {"parts/libhead.htm", "parts/libfoot.htm", "parts/filehead.htm", "parts/filefoot.htm",
        "parts"},
       {{"PARTS/libhead.htm", "x"}, {"Parts/libhead.htm", "x"}},
       0,
       "",
       "Could not open LIBHEAD: parts/libhead.htm\r\nCould not open FILEHEAD: "
       "parts/filehead.htm\r\n",
       ""},
  };
  for (const auto& c : cases) {
    board b(as_is, as_is);
    for (const auto& name : c.removed) fs::remove(b.run.dir / name);
    for (const auto& [name, bytes] : c.added) b.run.dir.write(name, bytes);
    auto result = b.run.run();
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << result.out;
    if (!c.out.empty()) {
      EXPECT_EQ(result.out, c.out) << c.name;
    }
    if (!c.log_lines.empty()) {
      EXPECT_NE(b.run.dir.read("qx_www.log").find(c.log_lines), std::string::npos)
          << c.name << b.run.dir.read("qx_www.log");
    }
    if (!c.journal.empty()) {
      auto entries = test_support::journal_entries(b.run.dir.read("CATASTRO.TXT"));
      ASSERT_EQ(entries.size(), 1u) << c.name;
      EXPECT_EQ(entries[0].message, c.journal) << c.name;
    } else {
      EXPECT_FALSE(b.run.dir.exists("CATASTRO.TXT")) << c.name;
    }
  }
}

TEST(board_names, the_exact_name_wins_over_names_that_differ_in_case) {
  board b(as_is, as_is);
  b.run.dir.write("lists/ALLFILES.TXT", std::string(5000, 'x'));
  b.run.dir.write("PARTS/libhead.htm", "wrong head\r\n");
  b.run.dir.write("QX_WWW.CFG", "WEBSUB=nowhere\r\n");
  auto result = b.run.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string index = b.run.dir.read("web/index.htm");
  EXPECT_NE(index.find("ASCII text</a> format is 1K in size."), std::string::npos) << index;
  EXPECT_EQ(index.rfind("<HTML><BODY>\r\n<H1>Our libraries</H1>\r\n", 0), 0u) << index;
}

// The host's file system, reporting on standard error every folder it is asked to list.
class listing_reporter : public test_support::failing_file_system {
 public:
  listing_reporter() : failing_file_system(dos::host_files()) {}
  std::optional<std::vector<std::string>> folder_names(const std::string& path) override {
    const std::string line = "listed " + path + "\n";
    if (::write(2, line.data(), line.size()) < 0) std::_Exit(97);
    return failing_file_system::folder_names(path);
  }
};

TEST(board_names, the_head_and_foot_of_library_pages_are_looked_up_once_per_run) {
  std::vector<library_spec> libraries;
  std::vector<file_spec> files;
  for (int i = 0; i < 20; ++i) {
    libraries.push_back(library("LIB" + std::to_string(i), "Library"));
    files.push_back(file("LIB" + std::to_string(i), "ONE.ZIP"));
  }
  run_fixture run(false);
  run.dir.make_dir("web");
  run.dir.write("qx_www.cfg",
                "WEBSUB=web\r\nLIBLIST=index.htm\r\nFILEHEAD=head.htm\r\nFILEFOOT=foot.htm\r\n");
  run.dir.write("HEAD.HTM", "<HTML><BODY>\r\n");
  run.dir.write("FOOT.HTM", "Foot</BODY></HTML>\r\n");
  test_support::write_catalogue(run.dir.path(), libraries, files);
  auto result = test_support::run_in_process(run.dir.path(), [](run_options& options) {
    static listing_reporter files;
    options.files = &files;
  });
  ASSERT_EQ(result.exit_code, 0) << result.out;
  // Every page has the head and the foot, and the folder was listed once for each name: the head,
  // the foot, and the SQLite form of each catalogue file (galfilf.db, galfill.db), which no exact
  // name gives.
  EXPECT_NE(run.dir.read("web/lib19.htm").find("Foot</BODY>"), std::string::npos);
  EXPECT_EQ(run.dir.read("qx_www.log").find("Could not open FILE"), std::string::npos);
  EXPECT_EQ(result.err, "listed .\nlisted .\nlisted .\nlisted .\n");
}

// The target of every link of a page within the site, percent-decoded as a web server decodes it.
std::vector<std::string> link_targets(const std::string& page) {
  std::vector<std::string> targets;
  const std::string open = "<A HREF=\"";
  for (auto at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    std::size_t start = at + open.size();
    std::string raw = page.substr(start, page.find('"', start) - start), decoded;
    if (raw.find("://") != std::string::npos) continue;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        decoded += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += raw[i];
      }
    }
    targets.push_back(decoded);
  }
  return targets;
}

// Whether the folder holds a regular file of exactly this name (letter case told apart, whatever
// the file system beneath does).
bool holds_exactly(const fs::path& folder, const std::string& name) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string() == name && entry.is_regular_file()) return true;
  }
  return false;
}

TEST(board_names, every_link_of_the_index_names_a_page_that_exists_under_that_name) {
  const std::vector<library_spec> libraries = {
      library("GAMES", "Games"), library("Utils", "Utilities"), library("new-99", "New"),
      library("BOX\xC9", "Boxes"),  // a code page 437 byte, which has no case
      library("MAXIMUM8", "Eight characters")};
  std::vector<file_spec> files;
  for (const auto& l : libraries) files.push_back(file(l.library, "ONE.ZIP"));
  for (const std::string cfg : {"", "LIBSUB=libs\r\n", "LIBSUB=libs\r\nCHARSET=UTF-8\r\n"}) {
    run_fixture run(false);
    run.dir.make_dir("web");
    run.dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\n" + cfg);
    test_support::write_catalogue(run.dir.path(), libraries, files);
    auto result = run.run();
    ASSERT_EQ(result.exit_code, 0) << cfg << result.out;
    const auto targets = link_targets(run.dir.read("web/index.htm"));
    ASSERT_EQ(targets.size(), libraries.size()) << cfg;
    for (const auto& target : targets) {
      fs::path page = run.dir / ("web/" + target);
      EXPECT_TRUE(holds_exactly(page.parent_path(), page.filename().string()))
          << cfg << ": the link " << target << " leads nowhere";
    }
    // The console names each library as stored.
    for (const auto& l : libraries) {
      EXPECT_NE(result.out.find("\bfinished " + l.library + "\n"), std::string::npos)
          << cfg << result.out;
    }
  }
}

}  // namespace
