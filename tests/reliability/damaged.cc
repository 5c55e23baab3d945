/*
 * Builds small catalogue pairs, runs qx_www and btrutil over a damaged copy and judges what they
 * leave behind. make_catalogue returns both files as bytes, layout_of finds the offsets in such
 * bytes where damage can be placed, and run_damaged takes the pair, one file of it damaged,
 * through the programs in a fresh scratch directory. records_of reads the undamaged file, so that
 * check_recovered can compare its records with those in the report. A helper that cannot do its
 * own work throws, while misbehaviour of the programs is noted in the report.
 */
#include "tests/reliability/damaged.h"

#include <map>
#include <set>
#include <stdexcept>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/catalogue.h"
#include "tests/support/program_run.h"
#include "tools/sequential.h"

namespace reliability {
namespace {

using test_support::file_spec;
using test_support::library_spec;

// Applies to each program run by itself: run_damaged starts four, so one call may take up to 80
// seconds.
constexpr int time_bound_seconds = 20;
const char configuration[] = "WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\n";

// The bytes are returned by value because the directory and its file live only as long as this
// call.
std::string write_and_read(const btrieve::testing::fixture& f) {
  test_support::scratch_dir dir;
  if (!btrieve::testing::write_fixture(dir / "file.dat", f)) {
    throw std::runtime_error("cannot write a catalogue file");
  }
  return dir.read("file.dat");
}

// The length is compared first, since the subtraction would wrap round for a text shorter than the
// ending.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The second phrase is how the undefined behaviour sanitizer words its findings, which need not
// contain the first.
bool sanitizer_report(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos ||
         err.find("runtime error") != std::string::npos;
}

}  // namespace

// Returns the records in the order of the slot walk, each with the physical page it lies on, which
// check_recovered needs to tell intact pages from lost ones. The bytes must be those of the whole
// file: whatever fails to open or read throws.
std::vector<placed_record> records_of(const std::string& file_bytes) {
  test_support::scratch_dir dir;
  dir.write("whole.dat", file_bytes);
  btrieve::error err;
  auto f = btrieve::file::open(dir / "whole.dat", &err);
  if (!f) throw std::runtime_error("the whole file does not open: " + err.reason);
  std::vector<std::uint32_t> addresses;
  if (f->for_each_slot(
          [&](std::uint32_t address, const std::uint8_t*) {
            // The walk only gathers addresses; the records are read after it has ended.
            addresses.push_back(address);
            return true;
          },
          &err) != 0) {
    throw std::runtime_error("the whole file does not read: " + err.reason);
  }
  std::vector<placed_record> out;
  std::vector<std::uint8_t> record;
  for (std::uint32_t address : addresses) {
    std::uint32_t physical = 0;
    if (f->read_record(address, &record, &err) != 0 ||
        f->physical_page_of(address, &physical) != 0) {
      throw std::runtime_error("a record of the whole file does not read: " + err.reason);
    }
    out.push_back({physical, std::string(record.begin(), record.end())});
  }
  return out;
}

// Returns an empty string if all is well, else the first fault found. When save and recover both
// ended with 0, their records must agree in content and order, and the original is not consulted.
// Otherwise each recovered record must be one of the original's, and those on intact pages must
// all be there. An intact_bytes of 0 turns the last check off.
std::string check_recovered(const run_report& report, const std::vector<placed_record>& original,
                            std::size_t page_size, std::size_t intact_bytes) {
  if (report.save_code == 0 && report.recover_code == 0) {
    if (report.recovered != report.saved) return "recover wrote other records than save";
    return {};
  }
  // A recovered copy is used up by the original it matches, so two equal records need two copies.
  std::multiset<std::string> left;
  for (const auto& r : report.recovered) left.insert(r);
  std::multiset<std::string> own;
  for (const auto& r : original) own.insert(r.bytes);
  for (const auto& r : report.recovered) {
    if (own.find(r) == own.end()) {
      return "recover wrote a record of " + std::to_string(r.size()) +
             " bytes that is none of the file's own";
    }
  }
  for (const auto& r : original) {
    if (intact_bytes == 0) break;
    auto it = left.find(r.bytes);
    if (it != left.end()) {
      // A page counts as intact only if its end lies within intact_bytes: with pages of 1024 bytes
      // and 4096 intact, page 3 ends at 4096 and counts, page 4 does not.
      left.erase(it);
    } else if (r.page != 0 && (r.page + 1) * page_size <= intact_bytes) {
      return "recover lost a record of the intact page " + std::to_string(r.page);
    }
  }
  return {};
}

catalogue_files make_catalogue(const catalogue_kind& kind) {
  std::vector<library_spec> libraries = {{"GAMES", "Games and puzzles", 0, "", "", 2, {}},
                                         {"UTIL", "Utilities", 0, "", "", 1, {}}};
  // The file record for UTIL stays, so this catalogue holds a file whose library is not listed.
  if (kind.one_library) libraries.resize(1);
  const std::vector<file_spec> files = {
      {"GAMES", "CHESS.ZIP", "1030916", "0000000000000042", 1234, "Chess\r"},
      {"GAMES", "GO.ZIP", "1030915", "0000000000000007", 99, "Go\r"},
      {"UTIL", "PKZIP.EXE", "1030914", "0000000000000001", 5, "Zip\r"}};
  test_support::catalogue_options options;
  options.version = kind.version;

  btrieve::testing::fixture f;
  f.definition = test_support::file_catalogue_definition(options);
  f.definition.page_size = kind.page_size;
  f.definition.variable = kind.variable_files;
  for (const auto& spec : files) {
    auto bytes = test_support::file_record_bytes(spec);
    // The variable part: bytes the program does not read, over two fragments.
    if (kind.variable_files) bytes.resize(bytes.size() + 60, 'v');
    f.records.push_back({bytes, false});
  }
  // The 60 bytes added above exceed this limit, which is what splits them in two.
  f.fragment_limit = 40;

  btrieve::testing::fixture l;
  l.definition = test_support::library_catalogue_definition(kind.version);
  l.definition.page_size = kind.library_page_size;
  for (const auto& spec : libraries) {
    l.records.push_back({test_support::library_record_bytes(spec), false});
  }
  return {write_and_read(f), write_and_read(l)};
}

// Offsets are in bytes from the start of the file. The text must be an undamaged file: its header
// supplies the page size used as divisor, and the reads are not checked against its length.
// second_data keeps its default when there is only one data page.
file_layout layout_of(const std::string& text) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
  file_layout l;
  l.version = text[0] == 'F' && text[1] == 'C' ? 6 : 5;
  l.page_size = btrieve::get_u16(b + 0x08);
  l.record_length = btrieve::get_u16(b + 0x16);
  l.data_offset = l.version == 6 ? 2 : 0;
  const std::size_t pages = text.size() / l.page_size;
  std::vector<std::size_t> data_pages;
  if (l.version == 5) {
    // Page 0 holds the header read above, so the search starts at page 1 and goes in physical
    // order.
    for (std::size_t p = 1; p < pages; ++p) {
      if (b[p * l.page_size + 5] & 0x80) data_pages.push_back(p * l.page_size);
    }
  } else {
    // The page table has two copies, at pages 2 and 3, and the one with the higher counter is
    // current; a tie goes to page 2. Counters 7 and 8 with pages of 1024 bytes give copy 3 and a
    // table at 3072.
    const std::size_t copy =
        btrieve::get_u32(b + 2 * l.page_size + 4) >= btrieve::get_u32(b + 3 * l.page_size + 4) ? 2
                                                                                               : 3;
    l.pat = copy * l.page_size;
    const std::uint32_t logical_pages = btrieve::get_hl32(b + 0x26);
    // Entries are four bytes after an eight byte head, so logical page 1 is at offset 8 and page 2
    // at 12. Data pages are found in logical order, so the first need not be the lowest in the
    // file.
    for (std::uint32_t n = 1; n < logical_pages; ++n) {
      const std::uint8_t* entry = b + l.pat + 4 * n + 4;
      if (btrieve::get_pref_type(entry) == 0x44) {
        data_pages.push_back(btrieve::get_pref_page(entry) * l.page_size);
      }
    }
  }
  if (data_pages.empty()) throw std::runtime_error("a catalogue file without data pages");
  l.first_data = data_pages[0];
  // Slots begin after the six byte page head.
  l.first_slot = l.first_data + 6;
  if (data_pages.size() > 1) l.second_data = data_pages[1];
  return l;
}

// The caller has already damaged one file of the pair and names it in damaged_name. qx_www runs
// first, then stat, save and recover in the same directory, and the closing check covers what all
// four left there.
run_report run_damaged(const catalogue_files& catalogue, const std::string& damaged_name,
                       expect expected) {
  run_report report;
  // Only the first problem's text is kept, so the report names the earliest failure.
  auto broken = [&](const std::string& what) {
    if (report.problem.empty()) report.problem = what;
    report.result = outcome::broken;
  };
  test_support::scratch_dir dir;
  dir.write("galfilf.dat", catalogue.files);
  dir.write("galfill.dat", catalogue.libraries);
  dir.write("qx_www.cfg", configuration);
  dir.make_dir("site");

  auto qx = test_support::run_program(test_support::build_path("qx_www"), {}, dir.path(),
                                      time_bound_seconds);
  report.qx_code = qx.exit_code;
  if (sanitizer_report(qx.err)) broken("qx_www: sanitizer report: " + qx.err.substr(0, 2000));
  if (qx.exit_code == 0) {
    report.result = outcome::complete;
    if (qx.out.find("Review QX_WWW.LOG for other messages.\n") == std::string::npos) {
      broken("qx_www: exit 0 without its closing line");
    }
    if (!ends_with(dir.read("site/index.htm"), "</BODY></HTML>\r\n")) {
      broken("qx_www: exit 0 with an incomplete index page");
    }
  } else if (qx.exit_code == 90) {
    report.result = outcome::refused;
    // A missing journal reads as empty and so fails the search for the name below.
    const std::string journal = dir.exists("CATASTRO.TXT") ? dir.read("CATASTRO.TXT") : "";
    if (journal.find("ON FILE \"" + damaged_name + "\"") == std::string::npos) {
      broken("qx_www: exit 90 without a journal line naming " + damaged_name + ": " + journal);
    }
    if (qx.out.find("Review QX_WWW.LOG") != std::string::npos) {
      broken("qx_www: exit 90 after its closing line");
    }
  } else if (qx.exit_code == -1) {
    broken("qx_www: no exit within " + std::to_string(time_bound_seconds) + " s (or a signal)");
  } else {
    broken("qx_www: exit " + std::to_string(qx.exit_code) + ": " + qx.err.substr(0, 2000));
  }
  // Both stricter expectations demand exit 90 from qx_www; the tools are held only to
  // refused_at_open.
  if (report.result != outcome::broken && expected != expect::either &&
      report.result != outcome::refused) {
    broken("qx_www read a file the format notes make unreadable");
  }

  {
    const std::string btrutil = test_support::build_path("btrutil");
    // recover reads what the engine refuses to open (a file cut short, a 5.x file marked as
    // needing recovery), so it may end with 0 where the others may not.
    auto check_tool = [&](const char* command, const test_support::program_result& r,
                          bool opens_damaged = false) {
      // Exit 1 must come with the file's name on the error output, and any code but 0 and 1 is a
      // failure.
      const std::string who = std::string("btrutil ") + command;
      if (sanitizer_report(r.err)) broken(who + ": sanitizer report: " + r.err.substr(0, 2000));
      if (r.exit_code == 1) {
        if (r.err.find(damaged_name) == std::string::npos) {
          broken(who + ": exit 1 without naming " + damaged_name + ": " + r.err);
        }
      } else if (r.exit_code != 0) {
        broken(who + ": exit " + std::to_string(r.exit_code) + ": " + r.err.substr(0, 2000));
      } else if (expected == expect::refused_at_open && !opens_damaged) {
        broken(who + ": read a file that cannot be opened");
      }
    };
    auto stat =
        test_support::run_program(btrutil, {"stat", damaged_name}, dir.path(), time_bound_seconds);
    report.stat_code = stat.exit_code;
    check_tool("stat", stat);
    auto save = test_support::run_program(btrutil, {"save", damaged_name, "saved.seq"}, dir.path(),
                                          time_bound_seconds);
    report.save_code = save.exit_code;
    check_tool("save", save);
    // A failed save must leave no output, whereas recover may keep what it could rescue.
    if (save.exit_code != 0 && dir.exists("saved.seq")) broken("btrutil save: partial output");
    auto read_back = [&](const std::string& name, std::vector<std::string>* out) {
      const std::string bytes = dir.read(name);
      std::vector<std::vector<std::uint8_t>> records;
      btrutil::sequential_error serr;
      // The emptiness test comes before back(), which needs at least one byte. The end mark 0x1A
      // is required even when the records parse, so output cut off before it is caught.
      if (!btrutil::read_sequential(bytes, &records, &serr) || bytes.empty() ||
          bytes.back() != '\x1A') {
        broken("btrutil: " + name + " does not read back: " + serr.reason);
      }
      for (const auto& r : records) out->emplace_back(r.begin(), r.end());
    };
    if (save.exit_code == 0) read_back("saved.seq", &report.saved);
    auto recover = test_support::run_program(btrutil, {"recover", damaged_name, "recovered.seq"},
                                             dir.path(), time_bound_seconds);
    report.recover_code = recover.exit_code;
    check_tool("recover", recover, true);
    // Read whatever the exit code, since check_recovered also judges a partial recovery.
    if (dir.exists("recovered.seq")) {
      read_back("recovered.seq", &report.recovered);
    } else if (recover.exit_code == 0) {
      broken("btrutil recover: exit 0 without a sequential file");
    }
  }

  // Nothing changed in the catalogue, nothing written beside it but the log and the journal.
  for (const auto& [name, bytes] : dir.files()) {
    if (name == "galfilf.dat") {
      if (bytes != catalogue.files) broken("galfilf.dat changed");
    } else if (name == "galfill.dat") {
      if (bytes != catalogue.libraries) broken("galfill.dat changed");
    } else if (name.rfind("site/", 0) == 0) {
      report.site.push_back(name);
    } else if (name != "qx_www.cfg" && name != "qx_www.log" && name != "CATASTRO.TXT" &&
               name != "saved.seq" && name != "recovered.seq") {
      broken("a file written outside the site folder: " + name);
    }
  }
  return report;
}

}  // namespace reliability
