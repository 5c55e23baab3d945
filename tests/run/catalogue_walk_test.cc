// Whole-program tests of the catalogue walk: the progress marks, the fatal ends of a missing or
// damaged catalogue, and catalogue files that no run ever changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "btrieve/writer.h"
#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::closing_line;
using test_support::file_spec;
using test_support::library_spec;
using test_support::opening_line;

std::vector<file_spec> files_of(const std::vector<std::string>& libraries) {
  std::vector<file_spec> files;
  for (const auto& lib : libraries) {
    file_spec f;
    f.library = lib;
    f.name = "F" + std::to_string(files.size()) + ".ZIP";
    files.push_back(f);
  }
  return files;
}

TEST(catalogue_walk, the_mark_turns_once_per_record_even_when_nothing_is_shown) {
  struct {
    int records;
    std::string marks;
  } cases[] = {
      {0, ""},
      {1, "\b|"},
      {5, "\b|\b/\b-\b\\\b|"},
      {6, "\b|\b/\b-\b\\\b|\b/"},
  };
  library_spec hidden;
  hidden.library = "HIDDEN";
  hidden.view_key = "nobody";
  for (const auto& c : cases) {
    run_fixture run(false);
    run.dir.write("qx_www.cfg", "WEBSUB=.\r\nLIBLIST=index.htm\r\n");
    std::vector<std::string> libraries;
    // Hidden, missing from the library catalogue, or rejected by the record filter.
    for (int i = 0; i < c.records; ++i) libraries.push_back(i % 2 ? "HIDDEN" : "MISSING");
    auto files = files_of(libraries);
    if (!files.empty()) files[0].date = "0000000";
    test_support::write_catalogue(run.dir.path(), {hidden}, files);
    auto result = run.run();
    EXPECT_EQ(result.exit_code, 0) << c.records;
    // No "finished" line: the closing line follows the last mark on the same console line.
    EXPECT_EQ(result.out, opening_line + c.marks + closing_line) << c.records;
  }
}

// The journal holds exactly one stamped line with this message.
void expect_journal(const std::string& text, const std::string& message) {
  auto entries = test_support::journal_entries(text);
  ASSERT_EQ(entries.size(), 1u) << text;
  EXPECT_TRUE(entries[0].stamped) << text;
  EXPECT_EQ(entries[0].message, message);
}

TEST(catalogue_walk, a_missing_catalogue_file_ends_the_run_with_the_open_message) {
  struct {
    const char* missing;
    const char* message;
  } cases[] = {
      {"galfilf.dat", "BTRIEVE OPEN ERROR 12 ON FILE \"galfilf.dat\""},
      {"galfill.dat", "BTRIEVE OPEN ERROR 12 ON FILE \"galfill.dat\""},
  };
  for (const auto& c : cases) {
    run_fixture run;
    run.dir.write("qx_www.cfg", "WEBSUB=.\r\n");
    std::filesystem::remove(run.dir / c.missing);
    auto result = run.run();
    EXPECT_EQ(result.exit_code, 90) << c.missing;
    expect_journal(run.dir.read("CATASTRO.TXT"), c.message);
    EXPECT_EQ(result.out, opening_line) << c.missing;
    // The log keeps the settings block written before the failure.
    EXPECT_EQ(run.dir.read("qx_www.log"),
              test_support::crlf(test_support::echo_block({{"WEBSUB", "."}}) + "\n"));
  }
}

TEST(catalogue_walk, a_damaged_catalogue_ends_the_run_naming_the_file) {
  library_spec l;
  l.library = "GAMES";
  std::vector<std::string> libraries(40, "GAMES");
  // Damage the file at the end of its first data page, and by cutting it in the middle.
  for (int damage = 0; damage < 3; ++damage) {
    run_fixture run(false);
    run.dir.write("qx_www.cfg", "");
    test_support::write_catalogue(run.dir.path(), {l}, files_of(libraries));
    std::string bytes = run.dir.read("galfilf.dat");
    if (damage == 0) bytes.resize(bytes.size() / 2);
    if (damage == 1) bytes.resize(100);
    if (damage == 2) bytes.replace(0, 4, "JUNK");
    run.dir.write("galfilf.dat", bytes);
    auto result = run.run();
    EXPECT_EQ(result.exit_code, 90) << damage;
    auto entries = test_support::journal_entries(run.dir.read("CATASTRO.TXT"));
    ASSERT_EQ(entries.size(), 1u) << damage;
    const std::string& m = entries[0].message;
    EXPECT_EQ(m.rfind("BTRIEVE ", 0), 0u) << m;
    EXPECT_NE(m.find(" ERROR "), std::string::npos) << m;
    EXPECT_EQ(m.substr(m.size() - 22), " ON FILE \"galfilf.dat\"") << m;
    EXPECT_EQ(run.dir.read("galfilf.dat"), bytes) << "never written";
  }
}

TEST(catalogue_walk, catalogue_files_keep_their_bytes_and_times) {
  library_spec l;
  l.library = "GAMES";
  for (bool fatal : {false, true}) {
    run_fixture run(false);
    run.dir.write("qx_www.cfg",
                  fatal ? "WEBSUB=" + std::string(200, 'w') + "\r\n" : "WEBSUB=.\r\n");
    test_support::write_catalogue(run.dir.path(), {l}, files_of({"GAMES", "GAMES"}));
    struct stat before_f, before_l, after_f, after_l;
    std::string bytes_f = run.dir.read("galfilf.dat"), bytes_l = run.dir.read("galfill.dat");
    ASSERT_EQ(stat((run.dir / "galfilf.dat").c_str(), &before_f), 0);
    ASSERT_EQ(stat((run.dir / "galfill.dat").c_str(), &before_l), 0);
    auto result = run.run();
    EXPECT_EQ(result.exit_code, fatal ? 90 : 0);
    ASSERT_EQ(stat((run.dir / "galfilf.dat").c_str(), &after_f), 0);
    ASSERT_EQ(stat((run.dir / "galfill.dat").c_str(), &after_l), 0);
    EXPECT_EQ(run.dir.read("galfilf.dat"), bytes_f);
    EXPECT_EQ(run.dir.read("galfill.dat"), bytes_l);
    EXPECT_EQ(before_f.st_mtim.tv_nsec, after_f.st_mtim.tv_nsec);
    EXPECT_EQ(before_f.st_mtim.tv_sec, after_f.st_mtim.tv_sec);
    EXPECT_EQ(before_l.st_mtim.tv_sec, after_l.st_mtim.tv_sec);
    EXPECT_EQ(before_l.st_mtim.tv_nsec, after_l.st_mtim.tv_nsec);
  }
}

// Records shorter than the record buffer, from a file of variable-length records: each reaches
// the page as if the buffer had been cleared before it was read, so a short record shows nothing
// of a longer one read before it.
TEST(catalogue_walk, a_short_record_shows_nothing_of_a_longer_one_before_it) {
  constexpr std::size_t description_offset = 105;
  library_spec l;
  l.library = "GAMES";
  file_spec first, second;
  first.library = second.library = "GAMES";
  first.name = "FIRST.ZIP";
  second.name = "SECOND.ZIP";
  first.description = "long one\r" + std::string(150, 'x') + "\r";
  second.description = "short\r";
  btrieve::file_definition definition = test_support::file_catalogue_definition();
  definition.variable = true;
  definition.record_length = description_offset;
  std::vector<btrieve::record_bytes> records;
  for (const file_spec& f : {first, second}) {
    btrieve::record_bytes bytes = test_support::file_record_bytes(f);
    bytes.resize(description_offset + f.description.size());
    records.push_back(bytes);
  }
  run_fixture run(false);
  run.dir.write("qx_www.cfg", "WEBSUB=.\r\nLIBLIST=index.htm\r\n");
  test_support::write_catalogue(run.dir.path(), {l}, {});
  btrieve::write_error err;
  ASSERT_TRUE(btrieve::write_file(run.dir / "galfilf.dat", definition, records, &err))
      << err.reason;
  auto result = run.run();
  ASSERT_EQ(result.exit_code, 0);
  const std::string entries = "\r\nFIRST.ZIP     long one\r\n" + std::string(14, ' ') +
                              std::string(150, 'x') + "\r\n\r\nSECOND.ZIP    short\r\n</PRE>\r\n";
  EXPECT_NE(run.dir.read("games.htm").find(entries), std::string::npos)
      << run.dir.read("games.htm");
}

}  // namespace
