// Formatting of file entries, the program's own share of a run: write_file_entry for records of a
// shown library under several settings, and the text operations it leans on (escape_html,
// decode_date). The page goes to a sink that only counts bytes, so the figures are the cost of
// forming and buffering the text, without the file system.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "catalog/records.h"
#include "dos/text_file.h"
#include "pages/escape_html.h"
#include "pages/file_entries.h"
#include "pages/library_pages.h"
#include "pages/text_helpers.h"

namespace {

// Adds the size of each write to a counter it borrows and drops the text. The counter must outlive
// the writer that owns the sink, so the benchmarks below declare their counters before their
// writers.
class counting_sink : public dos::byte_sink {
 public:
  explicit counting_sink(std::int64_t* total) : total_(total) {}
  bool write(const char*, std::size_t size) override {
    *total_ += static_cast<std::int64_t>(size);
    return true;
  }
  bool close() override { return true; }

 private:
  std::int64_t* total_;
};

// Copies the text without a terminator and without a bounds check: offset plus text size must stay
// within the record. The records here start zero-filled, so the byte after the text ends it.
void put(std::vector<std::uint8_t>& record, std::size_t offset, const std::string& text) {
  std::memcpy(record.data() + offset, text.data(), text.size());
}

// A few dozen records as boards hold them: names of 5 to 12 characters, dates, sizes and counts
// of every width, descriptions of one to ten lines, some with characters that need entities.
std::vector<std::vector<std::uint8_t>> sample_records() {
  const std::array<std::string, 6> names = {"A.ZIP",        "EDITOR.ZIP", "PKZ204G.EXE",
                                            "GAMES123.ARJ", "READ.ME",    "VGA<&>.TXT"};
  const std::array<std::string, 6> lines = {
      "Small text editor with macros and mouse support",   "Version 2.04g",
      "Requires EGA or VGA, 512K & a hard disk",           "Adventure game: find the <hidden> key",
      "Shareware \"register for $10\" -- source included", "Upload by the sysop"};
  std::vector<std::vector<std::uint8_t>> records;
  // The cycle lengths differ (6 names, 7 for dates, 5 for counts, 10 for description lengths), so
  // the 48 records mix their fields in many combinations.
  for (std::size_t i = 0; i < 48; ++i) {
    std::vector<std::uint8_t> r(file_record::size, 0);
    put(r, 0, "UTILS");
    put(r, 9, names[i % names.size()]);
    put(r, 22, i % 7 == 0 ? "1030916" : "0951103");
    put(r, 30, i % 5 == 0 ? "0000000000000000" : "0000000000001234");
    // The sizes grow with the square of i, from 37 for the first record to 2,202,410 for the last
    // (37 + 47 * 47 * 997), which varies the number of digits.
    btrieve::put_u32(r.data() + 46, static_cast<std::uint32_t>(37 + i * i * 997));
    std::string description;
    // Record i gets i % 10 + 1 lines, starting at line i % 6 and wrapping round: record 9 takes
    // ten lines from the fourth text on. Each line ends in a CR.
    for (std::size_t l = 0; l <= i % 10; ++l) description += lines[(i + l) % lines.size()] + "\r";
    put(r, 105, description);
    records.push_back(std::move(r));
  }
  return records;
}

// One benchmark case; columns switches the date, size and download count columns together.
struct entry_settings {
  access_kind access_mode;
  bool master;
  bool columns;
};

void file_entries(benchmark::State& state, entry_settings how) {
  page_settings settings;
  settings.access_mode = how.access_mode;
  settings.master_access = how.master ? 1 : 0;
  // Without master access the run gets a key list, whose MEMBER differs from the library's
  // download key below only in letter case.
  if (!how.master) settings.key_list = {"GUEST", "MEMBER"};
  settings.ftpname = text_setting{true, "ftp.example.org"};
  settings.libpfx = text_setting{true, "/pub/bbs"};
  settings.incfiledate = settings.incfilesize = settings.incfiledlds = how.columns ? 1 : 0;
  std::vector<std::uint8_t> library(library_record::size, 0);
  put(library, library_record::download_key.offset, "member");
  std::int64_t bytes = 0;
  // Log text has its own counter, which is not reported, so the byte rate covers the page alone.
  std::int64_t logged = 0;
  dos::text_writer log(std::make_unique<counting_sink>(&logged), dos::line_ends::crlf);
  page_input input;
  input.settings = &settings;
  input.run_log = &log;
  page_run run(input);
  // The run holds a bare pointer into the vector, which must be neither resized nor destroyed
  // while entries are written.
  run.library.library_record = library.data();
  std::strcpy(run.library.library_link_name, "utils");
  run.library.library_page = std::make_unique<dos::text_writer>(
      std::make_unique<counting_sink>(&bytes), dos::line_ends::crlf);
  // Built before the timed loop, so making the records does not count towards the figures.
  const auto records = sample_records();
  std::size_t next = 0;
  for (auto _ : state) {
    write_file_entry(run, records[next].data());
    next = next + 1 == records.size() ? 0 : next + 1;
  }
  // The page is closed and destroyed before bytes is read, so that text still buffered can reach
  // the counter first.
  run.library.library_page->close();
  run.library.library_page.reset();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(bytes);
}

BENCHMARK_CAPTURE(file_entries, direct_master_all_columns,
                  entry_settings{access_kind::direct, true, true});
BENCHMARK_CAPTURE(file_entries, ftp_keyed_all_columns,
                  entry_settings{access_kind::ftp, false, true});
BENCHMARK_CAPTURE(file_entries, plain_no_columns,
                  entry_settings{access_kind::no_links, false, false});

void escape_description_line(benchmark::State& state) {
  const std::array<std::string, 3> lines = {"Small text editor with macros and mouse support",
                                            "Requires EGA or VGA, 512K & a hard disk",
                                            "Adventure game: find the <hidden> key"};
  std::int64_t logged = 0;
  dos::text_writer log(std::make_unique<counting_sink>(&logged), dos::line_ends::crlf);
  std::size_t next = 0;
  for (auto _ : state) {
    // The result is not used otherwise; DoNotOptimize keeps the compiler from discarding it.
    benchmark::DoNotOptimize(escape_html(lines[next].c_str(), log));
    next = (next + 1) % lines.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(escape_description_line);

void decode_file_date(benchmark::State& state) {
  const std::array<const char*, 3> dates = {"1030916", "0951103", "1100029"};
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_date(dates[next]));
    next = (next + 1) % dates.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(decode_file_date);

}  // namespace

BENCHMARK_MAIN();
