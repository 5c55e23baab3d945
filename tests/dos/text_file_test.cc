/*
 * Tests the translation between line feeds in memory and CR LF in files, first on bytes in memory
 * and then through the host's file system with chosen failures. A reader or writer owns the byte
 * source or sink handed to it, while memory_sink appends to a string of the test, so the bytes can
 * be examined after the writer has gone. Writers gather text in a buffer; the tests therefore
 * close or destroy them before they look at the bytes, and a failed write is looked for in the
 * result of close.
 */
#include "dos/text_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/failing_file_system.h"
#include "tests/support/scratch_dir.h"

namespace dos {
namespace {

// Bytes in memory, read in chunks of a chosen size so that line ends split across reads are
// exercised.
class memory_source : public byte_source {
 public:
  memory_source(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  long read(char* out, std::size_t size) override {
    // Gives the least of the caller's room, the chunk and what is left: ten bytes in chunks of 7
    // come as 7, 3 and then 0, which stands for the end. A chunk of 0 would look like an empty
    // file.
    std::size_t n = std::min({size, chunk_, data_.size() - at_});
    std::memcpy(out, data_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

class memory_sink : public byte_sink {
 public:
  explicit memory_sink(std::string& out) : out_(out) {}
  bool write(const char* data, std::size_t size) override {
    out_.append(data, size);
    return true;
  }
  bool close() override { return true; }

 private:
  // A reference, so the test's string must outlive the writer that owns this sink.
  std::string& out_;
};

// Every piece read_line returns for the given bytes, as the buffer's NUL-terminated text.
std::vector<std::string> pieces(const std::string& bytes, std::size_t chunk) {
  text_reader reader(std::make_unique<memory_source>(bytes, chunk));
  std::vector<std::string> out;
  // Holds 255 characters and the NUL; the cases of 254, 255 and 300 characters are built around
  // this size.
  char line[256];
  while (reader.read_line(line, sizeof line)) out.emplace_back(line);
  return out;
}

struct read_case {
  const char* name;
  std::string bytes;
  std::vector<std::string> expected;
};

TEST(text_reader, turns_crlf_into_line_feed_and_stops_at_ctrl_z) {
  const std::string long_line(300, 'x');
  // With 255 characters the buffer is full before the line end, which then comes as a piece of its
  // own; with 254 the line feed still fits. The case with a NUL gives its length of 9, as the
  // string would otherwise end at the NUL. The literals around Ctrl-Z are split because a
  // hexadecimal escape would take in the letters a to f after it.
  const std::vector<read_case> cases = {
      {"empty", "", {}},
      {"crlf lines", "a\r\nbc\r\n", {"a\n", "bc\n"}},
      {"last line without end", "a\r\nlast", {"a\n", "last"}},
      {"lone cr passes", "a\rb\r\n", {"a\rb\n"}},
      {"lone lf passes", "a\nb", {"a\n", "b"}},
      {"cr cr lf", "a\r\r\n", {"a\r\n"}},
      {"ctrl z ends the file",
       "a\r\nb\x1a"
       "c\r\n",
       {"a\n", "b"}},
      {"ctrl z after cr", "a\r\x1a\n", {"a\r"}},
      {"ctrl z first",
       "\x1a"
       "abc",
       {}},
      {"line of 255 characters", std::string(255, 'y') + "\r\n", {std::string(255, 'y'), "\n"}},
      {"line of 254 characters", std::string(254, 'y') + "\r\n", {std::string(254, 'y') + "\n"}},
      {"line of 300 characters", long_line, {std::string(255, 'x'), std::string(45, 'x')}},
      {"nul ends the text of its piece", std::string("ab\0cd\r\nef", 9), {"ab", "ef"}},
  };
  for (const auto& c : cases) {
    // A chunk of 1 parts every CR from its LF, and 4096 delivers each case in a single read; the
    // pieces must not depend on it.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
      EXPECT_EQ(pieces(c.bytes, chunk), c.expected) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(text_writer, writes_crlf_for_files_and_plain_line_feeds_for_the_console) {
  std::string file_bytes, console_bytes;
  {
    // The block matters for the second writer, which is not closed here: its destructor has to
    // deliver the buffered text before console_bytes is compared.
    text_writer file(std::make_unique<memory_sink>(file_bytes), line_ends::crlf);
    text_writer plain(std::make_unique<memory_sink>(console_bytes), line_ends::lf);
    for (text_writer* w : {&file, &plain}) {
      w->put("one\n");
      w->print("%s=%d\n\n", "two", 2);
      w->put('\n');
      w->put("no end");
    }
    EXPECT_TRUE(file.close());
  }
  EXPECT_EQ(file_bytes, "one\r\ntwo=2\r\n\r\n\r\nno end");
  EXPECT_EQ(console_bytes, "one\ntwo=2\n\n\nno end");
}

TEST(text_writer, formats_texts_longer_than_its_scratch_buffer) {
  std::string bytes;
  text_writer w(std::make_unique<memory_sink>(bytes), line_ends::crlf);
  // The formatted text is 5003 characters long, and the line feed at its very end must still be
  // translated.
  std::string big(5000, 'q');
  w.print("<%s>\n", big.c_str());
  w.close();
  EXPECT_EQ(bytes, "<" + big + ">\r\n");
}

TEST(text_writer, line_ends_are_written_once_wherever_the_buffer_fills) {
  // Fillers of every length around the buffer's size make the texts after them straddle the point
  // where it is written out; the large text is longer than the whole buffer.
  const std::string large(text_writer::buffer_limit * 2 + 100, 'L');
  // Thirteen lengths, from 8 below the limit to 4 above it, so that the short texts after the
  // filler meet the full buffer at different characters, between a CR and its LF among them.
  for (std::size_t filler = text_writer::buffer_limit - 8; filler <= text_writer::buffer_limit + 4;
       ++filler) {
    for (line_ends ends : {line_ends::crlf, line_ends::lf}) {
      const std::string end = ends == line_ends::crlf ? "\r\n" : "\n";
      std::string bytes;
      text_writer w(std::make_unique<memory_sink>(bytes), ends);
      EXPECT_EQ(w.line_end(), end);
      w.put(std::string(filler, 'f'));
      w.put("a\nb\n\nc");
      // Text whose line ends are already the writer's goes in unchanged, a lone line feed too.
      w.put_as_is("d" + end + "e" + end + "x\ny");
      // More than twice the limit, so it cannot fit in the buffer however much is already there.
      w.put_as_is(large + end);
      w.put("z\n");
      ASSERT_TRUE(w.close());
      EXPECT_EQ(bytes, std::string(filler, 'f') + "a" + end + "b" + end + end + "cd" + end + "e" +
                           end + "x\ny" + large + end + "z" + end)
          << "filler " << filler << (ends == line_ends::crlf ? ", CR LF" : ", LF");
    }
  }
}

class failing_files : public ::testing::Test {
 protected:
  test_support::scratch_dir folder_;
  // Refers to the string inside folder_, which must therefore be declared before it.
  const std::string& dir_ = folder_.path();
};

TEST_F(failing_files, a_failed_write_or_close_is_reported_by_close) {
  for (int which = 0; which < 3; ++which) {
    // A new wrapper for each round, so that its counts begin again and just one kind of failure is
    // armed.
    test_support::failing_file_system fs(host_files());
    if (which == 0) fs.fail_write_at = 1;
    if (which == 1) fs.fail_close_at = 1;
    // "hello\n" takes 7 bytes once its end is CR LF, so room for 3 runs out within the line.
    if (which == 2) fs.capacity = 3;
    auto w = create_text_file(fs, dir_ + "/out.txt");
    ASSERT_NE(w, nullptr);
    w->put("hello\n");
    EXPECT_FALSE(w->close()) << which;
    // The failure stays on record after close has reported it.
    EXPECT_TRUE(w->failed());
  }
}

TEST_F(failing_files, the_nth_create_fails_and_others_succeed) {
  test_support::failing_file_system fs(host_files());
  fs.fail_create_at = 2;
  EXPECT_NE(create_text_file(fs, dir_ + "/a"), nullptr);
  EXPECT_EQ(create_text_file(fs, dir_ + "/b"), nullptr);
  EXPECT_NE(create_text_file(fs, dir_ + "/c"), nullptr);
  // The refused attempt is counted too, which is why the third create is number 3 and succeeds.
  EXPECT_EQ(fs.creates, 3);
}

TEST_F(failing_files, host_files_follow_the_original_rules) {
  file_system& fs = host_files();
  EXPECT_TRUE(fs.make_directory(dir_ + "/sub"));
  EXPECT_FALSE(fs.make_directory(dir_ + "/sub")) << "an existing directory cannot be made again";
  EXPECT_FALSE(fs.make_directory(dir_ + "/missing/sub")) << "one level only";
  EXPECT_EQ(fs.open_read(dir_ + "/sub"), nullptr) << "a directory is not a readable file";
  EXPECT_EQ(fs.create(dir_ + "/sub"), nullptr);
  EXPECT_FALSE(fs.file_size(dir_ + "/nothing").has_value());

  auto w = create_text_file(fs, dir_ + "/t.txt");
  w->put("ab\ncd");
  ASSERT_TRUE(w->close());
  // Six bytes, because the line feed between ab and cd was written as CR LF.
  EXPECT_EQ(fs.file_size(dir_ + "/t.txt"), 6);
  auto a = append_text_file(fs, dir_ + "/t.txt");
  // Completes the unfinished last line: the appended CR LF follows cd directly, so it reads back
  // as "cd\n" and not as a line of its own.
  a->put("\n");
  ASSERT_TRUE(a->close());
  auto r = open_text_file(fs, dir_ + "/t.txt");
  char line[256];
  ASSERT_TRUE(r->read_line(line, sizeof line));
  EXPECT_STREQ(line, "ab\n");
  ASSERT_TRUE(r->read_line(line, sizeof line));
  EXPECT_STREQ(line, "cd\n");
  EXPECT_FALSE(r->read_line(line, sizeof line));
}

}  // namespace
}  // namespace dos
