// The bytes a file entry puts into a page on disk, for texts that hold line feeds or characters
// with entities. Descriptions and names are catalogue text: a line feed in them is a line end like
// any other and reaches the file as CR LF; a description line without one goes in unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "catalog/records.h"
#include "dos/text_file.h"
#include "pages/file_entries.h"
#include "pages/page_run.h"
#include "pages/page_settings.h"

namespace {

class capture : public dos::byte_sink {
 public:
  explicit capture(std::string* bytes) : bytes_(bytes) {}
  bool write(const char* data, std::size_t size) override {
    bytes_->append(data, size);
    return true;
  }
  bool close() override { return true; }

 private:
  std::string* bytes_;
};

std::vector<std::uint8_t> record(const std::string& name, const std::string& description) {
  std::vector<std::uint8_t> r(file_record::size, 0);
  std::memcpy(r.data() + file_record::name.offset, name.data(), name.size());
  std::memcpy(r.data() + file_record::date.offset, "1030916", 7);
  std::memcpy(r.data() + file_record::downloads.offset, "0000000000000042", 16);
  btrieve::put_u32(r.data() + file_record::size_field.offset, 987);
  std::memcpy(r.data() + file_record::description.offset, description.data(), description.size());
  return r;
}

// The entry of one record as it lands on disk, with no columns and no links unless asked.
std::string entry_bytes(const std::vector<std::uint8_t>& r, bool utf8 = false,
                        bool columns = false) {
  page_settings settings;
  settings.incfiledate = settings.incfilesize = settings.incfiledlds = columns ? 1 : 0;
  if (utf8) settings.charset = text_setting{true, "UTF-8"};
  std::string logged;
  dos::text_writer log(std::make_unique<capture>(&logged), dos::line_ends::crlf);
  std::vector<std::uint8_t> library(library_record::size, 0);
  page_input input;
  input.settings = &settings;
  input.run_log = &log;
  page_run run(input);
  run.library.library_record = library.data();
  std::string bytes;
  run.library.library_page =
      std::make_unique<dos::text_writer>(std::make_unique<capture>(&bytes), dos::line_ends::crlf);
  write_file_entry(run, r.data());
  run.library.library_page->close();
  return bytes;
}

const std::string indent(14, ' ');

TEST(entry_bytes, line_feeds_in_catalogue_text_become_cr_lf) {
  struct {
    const char* what;
    std::string name;
    std::string description;
    bool utf8;
    bool columns;
    std::string expected;
  } cases[] = {
      {"plain lines", "EDITOR.ZIP", "one\rtwo\r", false, false,
       "\r\nEDITOR.ZIP    one\r\n" + indent + "two\r\n"},
      {"a line feed inside a description line", "EDITOR.ZIP", "one\ntwo\r", false, false,
       "\r\nEDITOR.ZIP    one\r\ntwo\r\n"},
      {"a line feed beside an entity", "EDITOR.ZIP", "a<\n>b\r", false, false,
       "\r\nEDITOR.ZIP    a&lt;\r\n&gt;b\r\n"},
      {"a line feed after twenty plain characters", "EDITOR.ZIP", "abcdefghijklmnopqrst\nuvw\r",
       false, false, "\r\nEDITOR.ZIP    abcdefghijklmnopqrst\r\nuvw\r\n"},
      {"a line feed under the columns", "EDITOR.ZIP", "x\ny\r", false, true,
       "\r\nEDITOR.ZIP    03/15/97       987 bytes  (downloads 42)\r\n" + indent + "x\r\ny\r\n"},
      {"a line feed in a UTF-8 page", "EDITOR.ZIP", "one\ntwo\r", true, false,
       "\r\nEDITOR.ZIP    one\r\ntwo\r\n"},
      {"a line feed in a name", "A\nB.ZIP", "d\r", false, false, "\r\nA\r\nB.ZIP       d\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_bytes(record(c.name, c.description), c.utf8, c.columns), c.expected) << c.what;
  }
}

// Descriptions that reach the ends of their 902-byte field: the last CR in the field's last byte,
// text up to the end without a NUL, and the most lines and entities the field can hold.
TEST(entry_bytes, description_lines_up_to_the_end_of_the_field) {
  const std::size_t width = file_record::description.width;
  auto repeat = [](const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string hundred_a(100, 'a');
  const std::string line_b(width - 8 * 101 - 1, 'b');
  struct {
    const char* what;
    std::string description;
    std::string expected;
  } cases[] = {
      {"the last CR in the last byte", repeat(hundred_a + "\r", 8) + line_b + "\r",
       "\r\nEDITOR.ZIP    " + hundred_a + "\r\n" + repeat(indent + hundred_a + "\r\n", 7) + indent +
           line_b + "\r\n"},
      {"text up to the end of the field without a NUL", "one\r" + std::string(width - 4, 'x'),
       "\r\nEDITOR.ZIP    one\r\n"},
      {"an empty piece first", "\rone\r", "\r\nEDITOR.ZIP    one\r\n"},
      {"a NUL ends the text before a CR", std::string("one\rtwo\0three\r", 14),
       "\r\nEDITOR.ZIP    one\r\n"},
      {"one quote per line in the whole field, and two after the last CR",
       repeat("\"\r", width / 2 - 1) + "\"\"",
       "\r\nEDITOR.ZIP    &quot;\r\n" + repeat(indent + "&quot;\r\n", width / 2 - 2)},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.description.size(), width) << c.what;
    EXPECT_EQ(entry_bytes(record("EDITOR.ZIP", c.description)), c.expected) << c.what;
  }
}

}  // namespace
