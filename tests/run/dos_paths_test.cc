// Whole-program tests of a configuration written on the board host, the DOS way: paths with "\"
// between their parts, in any letter case, and paths on a drive of the host. The run takes each
// "\" as "/" where the name does not exist as written, finds the files it reads whatever their
// case, writes into its folders under the names given, and treats a drive-letter path as unset
// with a log line that says so; the site is then the one of the same board configured this
// machine's way, and the log differs only where it says what was configured.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/letter_case.h"
#include "tests/support/new_files_run.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::crlf;
using test_support::file_spec;
using test_support::library_spec;
using test_support::program_result;
using test_support::scratch_dir;

// The path settings of a board whose files were copied from its host: the names on disk are the
// host's, in upper case; the site's folders were made here, in lower case.
const std::vector<std::pair<std::string, std::string>> stored_paths = {
    {"WEBSUB", "site/web"},
    {"LIBSUB", "libs/dos"},
    {"ASCMFL", "LISTS/ALLFILES.TXT"},
    {"ZIPMFL", "LISTS/ALLFILES.ZIP"},
    {"LIBHEAD", "PARTS/LIBHEAD.HTM"},
    {"LIBFOOT", "PARTS/LIBFOOT.HTM"},
    {"FILEHEAD", "PARTS/FILEHEAD.HTM"},
    {"FILEFOOT", "PARTS/FILEFOOT.HTM"},
    {"NEWHEAD", "PARTS/NEWHEAD.HTM"},
    {"NEWFOOT", "PARTS/NEWFOOT.HTM"},
};

std::string content_of(const std::string& key) {
  if (key == "ASCMFL") return std::string(1500, 'a');
  if (key == "ZIPMFL") return std::string(2999, 'z');
  if (key.find("HEAD") != std::string::npos) return "<HTML><BODY>\r\n<H1>" + key + "</H1>\r\n";
  return key + "</BODY></HTML>\r\n";
}

// Two libraries, each of two files as their records count them.
const std::vector<library_spec> libraries = {{"GAMES", "Games", 0, "", "", 2, {}},
                                             {"Utils", "Utilities", 0, "", "", 2, {}}};

file_spec file(const std::string& library, const std::string& name, int days_from_run_day) {
  file_spec f;
  f.library = library;
  f.name = name;
  f.date = test_support::run_day(days_from_run_day);
  f.description = "A file of " + library + "\r";
  return f;
}

// A board in a fresh folder with every file its configuration may name, configured by `cfg`
// (settings beside the paths: links to the files, and the page of new files).
struct board {
  scratch_dir dir;

  explicit board(const std::string& cfg) {
    dir.make_dir("site/web/libs");
    for (const auto& [key, path] : stored_paths) {
      if (key != "WEBSUB" && key != "LIBSUB") dir.write(path, content_of(key));
    }
    dir.write("qx_www.cfg", cfg);
    test_support::write_catalogue(dir.path(), libraries,
                                  {file("GAMES", "CHESS.ZIP", 0), file("GAMES", "GO.ZIP", -3),
                                   file("Utils", "EDIT.ZIP", -1)});
  }

  // At a fixed time, so that two runs give the same page of new files.
  program_result run() const { return test_support::run_at(dir.path(), 0); }

  std::map<std::string, std::string> files() const { return dir.files(); }
};

const char other_settings[] =
    "LIBLIST=index.htm\r\nACCESS=DIRECT\r\nINCFILECNT=YES\r\nNEWFILES=7\r\n";

// A configuration: the other settings, then KEY=VALUE for each path the function gives.
std::string configuration(std::string (*path)(const std::string& key, const std::string& stored)) {
  std::string cfg = other_settings;
  for (const auto& [key, stored] : stored_paths) {
    const std::string value = path(key, stored);
    if (!value.empty()) cfg += key + "=" + value + "\r\n";
  }
  return cfg;
}

std::string as_stored(const std::string&, const std::string& stored) { return stored; }

std::string with_backslashes(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// The names of the files that differ between two folders' files, or that only one holds.
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, bytes] : a) {
    auto other = b.find(name);
    if (other == b.end()) {
      out += name + " (only here) ";
    } else if (other->second != bytes) {
      out += name + " (differs) ";
    }
  }
  for (const auto& [name, bytes] : b) {
    if (!a.count(name)) out += name + " (missing) ";
  }
  return out;
}

// The log after the settings block and its empty line: what the run did.
std::string after_settings(const std::string& log) {
  const auto end = log.find("\r\n\r\n");
  return end == std::string::npos ? log : log.substr(end + 4);
}

// The settings block and its empty line.
std::string settings_block(const std::string& log) {
  const auto end = log.find("\r\n\r\n");
  return end == std::string::npos ? log : log.substr(0, end + 4);
}

TEST(dos_paths, a_configuration_with_dos_separators_gives_the_site_of_one_with_slashes) {
  const struct {
    const char* name;
    std::string (*path)(const std::string& key, const std::string& stored);
  } cases[] = {
      {"backslashes, names as stored",
       [](const std::string&, const std::string& stored) { return with_backslashes(stored); }},
      {"backslashes, the files' names in lower case",
       [](const std::string& key, const std::string& stored) {
         return with_backslashes(
             key == "WEBSUB" || key == "LIBSUB" ? stored : test_support::lower_case(stored));
       }},
      {"backslashes, the files' names in mixed case",
       [](const std::string& key, const std::string& stored) {
         return with_backslashes(
             key == "WEBSUB" || key == "LIBSUB" ? stored : test_support::mixed_case(stored));
       }},
      {"both separators in one path, from the working folder",
       [](const std::string& key, const std::string& stored) {
         // The master lists' links show the path, so only the heads and feet take ".\".
         if (key == "WEBSUB" || key == "LIBSUB" || key.find("MFL") != std::string::npos) {
           return with_backslashes(stored);
         }
         return ".\\" + stored;
       }},
  };
  board reference(configuration(as_stored));
  const auto expected = reference.run();
  ASSERT_EQ(expected.exit_code, 0) << expected.out;
  const auto expected_files = reference.files();
  const std::string expected_log = reference.dir.read("qx_www.log");
  // The reference found every file and wrote every page, so the comparison means something.
  ASSERT_EQ(expected_log.find("Could not"), std::string::npos) << expected_log;
  ASSERT_TRUE(expected_files.count("site/web/libs/dos/games.htm"));
  ASSERT_TRUE(expected_files.count("site/web/new-files.htm"));
  const std::string index = expected_files.at("site/web/index.htm");
  ASSERT_NE(index.find("<H1>LIBHEAD</H1>"), std::string::npos) << index;
  ASSERT_NE(index.find("<a href=LISTS/ALLFILES.TXT>ASCII text</a> format is 1K"), std::string::npos)
      << index;
  ASSERT_NE(index.find("<A HREF=\"libs/dos/games.htm\">GAMES</A>"), std::string::npos) << index;

  for (const auto& c : cases) {
    const std::string cfg = configuration(c.path);
    board b(cfg);
    const auto result = b.run();
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.out, expected.out) << c.name;
    EXPECT_EQ(result.err, expected.err) << c.name;
    auto files = b.files();
    const std::string log = files["qx_www.log"];
    // The echo keeps the paths as configured; everything after it is the reference's.
    std::map<std::string, std::string> values;
    for (const auto& [key, stored] : stored_paths) values[key] = c.path(key, stored);
    values["LIBLIST"] = "index.htm";
    values["ACCESS"] = "1";
    values["INCFILECNT"] = "1";
    values["NEWFILES"] = "7";
    EXPECT_EQ(settings_block(log), crlf(test_support::echo_block(values, {}) + "\n")) << c.name;
    EXPECT_EQ(after_settings(log), after_settings(expected_log)) << c.name;
    files.erase("qx_www.log");
    files.erase("qx_www.cfg");
    auto reference_files = expected_files;
    reference_files.erase("qx_www.log");
    reference_files.erase("qx_www.cfg");
    EXPECT_EQ(differences(files, reference_files), "") << c.name;
    EXPECT_EQ(files["site/web/index.htm"], reference_files["site/web/index.htm"]) << c.name;
  }
}

TEST(dos_paths, a_path_on_a_drive_of_the_host_is_unset_with_a_line_that_says_so) {
  const struct {
    const char* name;
    std::map<std::string, std::string> drive_paths;  // the settings given a drive letter
  } cases[] = {
      {"WEBSUB", {{"WEBSUB", "C:\\BBS\\WEB"}}},
      {"LIBSUB", {{"LIBSUB", "C:\\LIBS"}}},
      {"ASCMFL, a drive and a path relative to it", {{"ASCMFL", "C:ALLFILES.TXT"}}},
      {"ZIPMFL", {{"ZIPMFL", "d:\\lists\\allfiles.zip"}}},
      {"LIBHEAD", {{"LIBHEAD", "C:\\BBS\\PARTS\\LIBHEAD.HTM"}}},
      {"LIBFOOT, the drive alone", {{"LIBFOOT", "C:"}}},
      {"FILEHEAD with slashes", {{"FILEHEAD", "C:/BBS/PARTS/FILEHEAD.HTM"}}},
      {"FILEFOOT", {{"FILEFOOT", "C:\\FILEFOOT.HTM"}}},
      {"NEWHEAD", {{"NEWHEAD", "Z:\\NEWHEAD.HTM"}}},
      {"NEWFOOT", {{"NEWFOOT", "C:\\NEWFOOT.HTM"}}},
      // One line each, in the order of the settings block.
      {"three at once",
       {{"NEWFOOT", "C:\\N.HTM"}, {"WEBSUB", "C:\\WEB"}, {"FILEHEAD", "E:\\F.HTM"}}},
  };
  for (const auto& c : cases) {
    // The same board without those settings.
    std::string reference_cfg = other_settings, cfg = other_settings, drive_lines;
    for (const auto& [key, stored] : stored_paths) {
      auto drive = c.drive_paths.find(key);
      if (drive == c.drive_paths.end()) {
        reference_cfg += key + "=" + stored + "\r\n";
        cfg += key + "=" + stored + "\r\n";
      } else {
        cfg += key + "=" + drive->second + "\r\n";
        drive_lines +=
            "Drive letter in " + key + "=" + drive->second + ": give a path on this machine\r\n";
      }
    }
    board reference(reference_cfg);
    const auto expected = reference.run();
    board b(cfg);
    const auto result = b.run();
    EXPECT_EQ(result.exit_code, expected.exit_code) << c.name;
    EXPECT_EQ(result.out, expected.out) << c.name;
    auto files = b.files(), expected_files = reference.files();
    const std::string log = files["qx_www.log"];
    // The echo shows the value as configured; the line follows the block; the run is the one
    // without the setting.
    for (const auto& [key, value] : c.drive_paths) {
      EXPECT_NE(settings_block(log).find("= |" + value + "|\r\n"), std::string::npos)
          << c.name << log;
    }
    EXPECT_EQ(after_settings(log), drive_lines + after_settings(expected_files["qx_www.log"]))
        << c.name;
    for (auto* f : {&files, &expected_files}) {
      f->erase("qx_www.log");
      f->erase("qx_www.cfg");
    }
    EXPECT_EQ(differences(files, expected_files), "") << c.name;
  }
}

TEST(dos_paths, folders_take_the_backslash_as_a_slash_and_are_never_looked_up_by_case) {
  const struct {
    const char* name;
    std::string cfg;
    std::vector<std::string> folders;  // made before the run
    int exit_code;
    std::string page;         // a library page the run must have written
    std::string link;         // and the link to it in the index page beside its folder
    std::string console_end;  // or the run's failure, at the end of the console
  } cases[] = {
      {"WEBSUB and LIBSUB with backslashes",
       "WEBSUB=site\\web\r\nLIBSUB=libs\\dos\r\n",
       {"site/web/libs"},
       0,
       "site/web/libs/dos/utils.htm",
       "<A HREF=\"libs/dos/utils.htm\">",
       ""},
      {"LIBSUB one level below WEBSUB, made",
       "WEBSUB=site\\web\r\nLIBSUB=libs\r\n",
       {"site/web"},
       0,
       "site/web/libs/games.htm",
       "<A HREF=\"libs/games.htm\">",
       ""},
      {"WEBSUB in another case than its folder is not found",
       "WEBSUB=SITE\\WEB\r\nLIBSUB=libs\r\n",
       {"site/web"},
       1,
       "",
       "",
       "ERROR: could not mkdir(SITE/WEB/libs)\n"},
      {"LIBSUB in another case than its folder is not made inside it",
       "WEBSUB=site\\web\r\nLIBSUB=LIBS\\DOS\r\n",
       {"site/web/libs"},
       1,
       "",
       "",
       "ERROR: could not mkdir(site/web/LIBS/DOS)\n"},
      {"a folder whose name holds a backslash is taken as written",
       "WEBSUB=site\\web\r\nLIBSUB=libs\r\n",
       {"site\\web/libs", "site/web"},
       0,
       "site\\web/libs/games.htm",
       "<A HREF=\"libs/games.htm\">",
       ""},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    for (const auto& folder : c.folders) dir.make_dir(folder);
    dir.write("qx_www.cfg", "LIBLIST=index.htm\r\n" + c.cfg);
    test_support::write_catalogue(dir.path(), libraries,
                                  {file("GAMES", "CHESS.ZIP", 0), file("Utils", "EDIT.ZIP", 0)});
    const auto result =
        test_support::run_program(test_support::build_path("qx_www"), {}, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << result.out;
    if (!c.page.empty()) {
      EXPECT_TRUE(dir.exists(c.page)) << c.name;
      const std::string index_path = c.page.substr(0, c.page.find("/libs/")) + "/index.htm";
      EXPECT_NE(dir.read(index_path).find(c.link), std::string::npos) << c.name;
      EXPECT_EQ(
          result.out.substr(result.out.size() - std::string(test_support::closing_line).size()),
          test_support::closing_line)
          << c.name;
    }
    if (!c.console_end.empty()) {
      ASSERT_GE(result.out.size(), c.console_end.size()) << c.name;
      EXPECT_EQ(result.out.substr(result.out.size() - c.console_end.size()), c.console_end)
          << c.name;
      // No library page was written into the folders that were there.
      for (const auto& [name, bytes] : dir.files()) {
        EXPECT_TRUE(name.rfind("site", 0) != 0 || name == "site/web/index.htm")
            << c.name << ": " << name;
      }
    }
  }
}

TEST(dos_paths, a_file_whose_name_holds_a_backslash_is_read_as_written) {
  board b("WEBSUB=site/web\r\nLIBLIST=index.htm\r\nLIBHEAD=PARTS\\LIBHEAD.HTM\r\n");
  b.dir.write("PARTS\\LIBHEAD.HTM", "<HTML><BODY>\r\n<H1>As written</H1>\r\n");
  const auto result = b.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(b.dir.read("site/web/index.htm").find("<H1>As written</H1>"), std::string::npos);
}

TEST(dos_paths, a_dos_path_that_names_no_file_is_logged_as_it_was_tried) {
  board b(
      "WEBSUB=site/web\r\nLIBLIST=index.htm\r\nLIBHEAD=PARTS\\MISSING.HTM\r\n"
      "ASCMFL=LISTS\\NONE.TXT\r\n");
  const auto result = b.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string log = after_settings(b.dir.read("qx_www.log"));
  EXPECT_EQ(
      log.rfind("Could not stat LISTS/NONE.TXTCould not open LIBHEAD: PARTS/MISSING.HTM\r\n", 0),
      0u)
      << log;
}

}  // namespace
