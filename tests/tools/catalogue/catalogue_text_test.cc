/*
 * Checks the way from catalogue text to the fixed-size records of the host. Most tests parse a
 * short text into a catalogue of libraries and files, turn a block into record bytes and read
 * fields back at literal offsets, so a shifted field fails here even if the writer is consistent
 * with itself. Others feed faulty texts and compare the line and reason in parse_error, or test
 * the date conversion and the reading of a file from disk. The field widths include a closing NUL,
 * which is why the longest accepted text is one byte shorter than its field.
 */
#include "tools/catalogue/catalogue_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using catalogue_text::catalogue;
using catalogue_text::parse_error;

// Texts and integers read straight from record bytes, at the offsets of the host's layout.
std::string text_at(const std::vector<std::uint8_t>& r, std::size_t offset, std::size_t width) {
  std::string s;
  // Stops at the NUL or at the field's end, whichever comes first. A result shorter than the width
  // therefore proves that the field is terminated. The caller must keep offset + width within the
  // record, as nothing is checked here.
  for (std::size_t i = offset; i < offset + width && r[i] != 0; ++i) s += static_cast<char>(r[i]);
  return s;
}

// Low byte first: 125 is stored as 7D 00 00 00. The top byte is widened to unsigned before the
// shift, because shifting 128 or more by 24 would not fit a signed int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& r, std::size_t offset) {
  return r[offset] | (r[offset + 1] << 8) | (r[offset + 2] << 16) |
         (static_cast<std::uint32_t>(r[offset + 3]) << 24);
}

// Low byte first and without a sign, so a stored -2 (FE FF) reads as 0xFFFE.
std::uint16_t u16_at(const std::vector<std::uint8_t>& r, std::size_t offset) {
  return static_cast<std::uint16_t>(r[offset] | (r[offset + 1] << 8));
}

catalogue parse_ok(const std::string& text) {
  catalogue c;
  parse_error err;
  // Reports a refused text with the parser's own line and reason, but does not stop the calling
  // test.
  EXPECT_TRUE(catalogue_text::parse(text, &c, &err)) << "line " << err.line << ": " << err.reason;
  return c;
}

// Shared by the two layout tests. The file line says games where the library line says GAMES, so
// parsing it also needs a match that ignores case, and the bare note and the blank line must both
// be accepted.
const char* const one_of_each =
    "# the demo's smallest catalogue\n"
    "library GAMES\n"
    "title Games and puzzles\n"
    "view_key PLAYER\n"
    "download_key MEMBER\n"
    "file_total 125\n"
    "uncounted -2\n"
    "note First note line\n"
    "note\n"
    "note Third & <last>\n"
    "\n"
    "file games TETRIS.ZIP\n"
    "date 1997-03-15\n"
    "size 123456\n"
    "downloads 42\n"
    "description Falling blocks\n"
    "description Version 2\n";

TEST(catalogue_text, a_library_block_fills_its_record_at_the_hosts_offsets) {
  const catalogue c = parse_ok(one_of_each);
  ASSERT_EQ(c.libraries.size(), 1u);
  const auto r = catalogue_text::library_record_bytes(c.libraries[0]);
  // The reads below do not check bounds, so a wrong size has to stop the test. The five notes of
  // 80 bytes start at 618 and end exactly at 618 + 5 * 80 = 1018.
  ASSERT_EQ(r.size(), 1018u);
  EXPECT_EQ(text_at(r, 0, 9), "GAMES");
  EXPECT_EQ(text_at(r, 17, 41), "Games and puzzles");
  EXPECT_EQ(u16_at(r, 58), 0xFFFE) << "uncounted -2, signed 16-bit";
  EXPECT_EQ(text_at(r, 60, 48), "PLAYER");
  EXPECT_EQ(text_at(r, 108, 196), "MEMBER");
  // The text has one file block, so 125 shows that the given total wins over the count.
  EXPECT_EQ(u32_at(r, 304), 125u);
  EXPECT_EQ(text_at(r, 618, 80), "First note line");
  EXPECT_EQ(text_at(r, 698, 80), "") << "an empty note keeps its place";
  EXPECT_EQ(text_at(r, 778, 80), "Third & <last>");
  EXPECT_EQ(text_at(r, 858, 80), "");
  EXPECT_EQ(text_at(r, 938, 80), "");
  // The first and last bytes of the two gaps: 9 to 16 after the library name, and 308 to 617
  // between the file total and the first note.
  for (std::size_t i : {9u, 16u, 308u, 617u})
    EXPECT_EQ(r[i], 0) << "byte " << i << " is not written";
}

TEST(catalogue_text, a_file_block_fills_its_record_at_the_hosts_offsets) {
  const catalogue c = parse_ok(one_of_each);
  ASSERT_EQ(c.files.size(), 1u);
  const auto r = catalogue_text::file_record_bytes(c.files[0]);
  // The description is the last field and ends the record: 105 + 902 = 1007.
  ASSERT_EQ(r.size(), 1007u);
  EXPECT_EQ(text_at(r, 0, 9), "games") << "the library as written";
  EXPECT_EQ(text_at(r, 9, 13), "TETRIS.ZIP");
  EXPECT_EQ(text_at(r, 22, 8), "1030916") << "2100-1997, 12-3, 31-15";
  EXPECT_EQ(text_at(r, 30, 16), "000000000000042") << "15 digits and the NUL";
  EXPECT_EQ(r[45], 0);
  EXPECT_EQ(u32_at(r, 46), 123456u);
  // The size ends at byte 49 and the description starts at 105; the bytes between them stay zero.
  for (std::size_t i = 50; i < 105; ++i) ASSERT_EQ(r[i], 0) << "byte " << i;
  // Each description line ends in a carriage return, the last one too.
  EXPECT_EQ(text_at(r, 105, 902), "Falling blocks\rVersion 2\r");
}

TEST(catalogue_text, defaults_of_a_file_and_a_library_block) {
  // The date line is the one field a file block cannot leave out, so it is given as unlisted here;
  // everything else is left to its default.
  const catalogue c = parse_ok("library U\nfile U A\ndate unlisted\n");
  const auto f = catalogue_text::file_record_bytes(c.files[0]);
  EXPECT_EQ(text_at(f, 22, 8), "") << "unlisted: an empty date";
  EXPECT_EQ(text_at(f, 30, 16), "000000000000000");
  EXPECT_EQ(u32_at(f, 46), 0u);
  EXPECT_EQ(f[105], 0) << "no description";
  const auto l = catalogue_text::library_record_bytes(c.libraries[0]);
  EXPECT_EQ(text_at(l, 17, 41), "");
  EXPECT_EQ(text_at(l, 60, 48), "") << "everybody sees it";
  EXPECT_EQ(u16_at(l, 58), 0);
  EXPECT_EQ(u32_at(l, 304), 1u) << "file_total counts the library's file blocks";
}

TEST(catalogue_text, file_total_counts_file_blocks_by_library_whatever_their_order_and_case) {
  // A file block may come before the library it names. Library B gets 3 from the block for b at
  // the top and the two for Y.ZIP, while A has none and C keeps its 7 although it has one block.
  const catalogue c = parse_ok(
      "file b X.ZIP\ndate 2001-01-01\n"
      "library A\n"
      "library B\n"
      "file B Y.ZIP\ndate 2001-01-01\n"
      "file B Y.ZIP\ndate unlisted\n"
      "library C\nfile_total 7\n"
      "file C Z\ndate 2001-01-01\n");
  ASSERT_EQ(c.libraries.size(), 3u);
  EXPECT_EQ(c.libraries[0].file_total, 0);
  EXPECT_EQ(c.libraries[1].file_total, 3) << "unlisted files and repeated names count too";
  EXPECT_EQ(c.libraries[2].file_total, 7) << "a given file_total is kept";
}

TEST(catalogue_text, values_are_kept_as_written_and_crlf_line_ends_are_taken) {
  const catalogue c = parse_ok(
      "library\tBOX\r\n"
      "title  two leading, one trailing \r\n"
      "file BOX ART.TXT\r\n"
      "date 2000-02-29\r\n"
      "description \xC9\xCD\xCD\xBB R&D <beta>\r\n"
      "description\r\n"
      "description   indented\r\n");
  EXPECT_EQ(c.libraries[0].library, "BOX") << "a tab separates as a blank does";
  // Exactly one separator after the field name is dropped. Of the two blanks before the text one
  // remains, and the blank before the line end is kept; only the CR of the CR LF goes.
  EXPECT_EQ(c.libraries[0].title, " two leading, one trailing ");
  ASSERT_EQ(c.files.size(), 1u);
  const auto r = catalogue_text::file_record_bytes(c.files[0]);
  // The bare description line adds nothing but its carriage return, hence two in a row. The last
  // line has three blanks after the field name, of which two survive.
  EXPECT_EQ(text_at(r, 105, 902), "\xC9\xCD\xCD\xBB R&D <beta>\r\r  indented\r")
      << "bytes unchanged, an empty line kept";
  // The leap day by parts: 2100 - 2000 = 100, 12 - 2 = 10, 31 - 29 = 02.
  EXPECT_EQ(text_at(r, 22, 8), "1001002");
}

struct date_case {
  const char* written;
  const char* stored;  // nullptr: refused
};

TEST(catalogue_text, dates_are_stored_complemented_and_only_real_days_are_taken) {
  // The stored form is three digits of 2100 minus the year, then two each of 12 minus the month
  // and 31 minus the day. A later date gives a smaller text: 0970000 for the end of 2003 sorts
  // before 1030916 for March 1997. Years run from 1901 (199) to 2099 (001), and the written form
  // must be exactly four, two and two digits joined by hyphens, without signs or blanks.
  const date_case cases[] = {
      {"1997-03-15", "1030916"}, {"2003-12-31", "0970000"}, {"1901-01-01", "1991130"},
      {"2099-12-31", "0010000"}, {"2000-02-29", "1001002"}, {"1996-02-29", "1041002"},
      {"1970-01-31", "1301100"}, {"1900-12-31", nullptr},   {"2100-01-01", nullptr},
      {"1999-02-29", nullptr},   {"2001-04-31", nullptr},   {"1997-00-10", nullptr},
      {"1997-13-01", nullptr},   {"1997-01-00", nullptr},   {"1997-01-32", nullptr},
      {"1997-3-15", nullptr},    {"1997/03/15", nullptr},   {"1997-03-15 ", nullptr},
      {"+997-03-15", nullptr},   {"1997-03-+5", nullptr},   {"", nullptr},
      {"03/15/97", nullptr},
  };
  for (const auto& c : cases) {
    // If a date is accepted but nothing is written, the comparison shows this text. For refused
    // dates the content is not checked.
    std::string stored = "untouched";
    const bool ok = catalogue_text::complemented_date(c.written, &stored);
    if (c.stored) {
      EXPECT_TRUE(ok) << c.written;
      EXPECT_EQ(stored, c.stored) << c.written;
    } else {
      EXPECT_FALSE(ok) << c.written;
    }
  }
}

// A faulty text, the line counted from 1 that must be blamed, and a part of the reason. The text
// is a std::string because one case contains a NUL, at which a plain C string would end.
struct bad_case {
  std::string text;
  std::size_t line;
  const char* reason_part;
};

TEST(catalogue_text, faults_name_their_line_and_reason) {
  const std::string lib = "library GAMES\n";  // line 1
  const std::string file = "file GAMES A.ZIP\ndate 1997-03-15\n";
  const bad_case cases[] = {
      {"title Games\n", 1, "before the first library or file line"},
      {lib + "size 3\n", 2, "not a field of a library block"},
      {lib + file + "title X\n", 4, "not a field of a file block"},
      {lib + "title A\ntitle B\n", 3, "given twice"},
      {lib + file + "size 1\nsize 2\n", 5, "given twice"},
      {lib + file + "date 1997-03-16\n", 4, "given twice"},
      {"library ABCDEFGHI\n", 1, "not 1 to 8 characters"},
      {"library A.B\n", 1, "not 1 to 8 characters"},
      {"library\n", 1, "not 1 to 8 characters"},
      {"library A B\n", 1, "not 1 to 8 characters"},
      {lib + "file GAMES\n", 2, "file LIBRARY NAME"},
      {lib + "file GAMES ABCDEFGHI.ZIP\n", 2, "not a DOS 8.3 name"},
      {lib + "file GAMES A.ZIPX\n", 2, "not a DOS 8.3 name"},
      {lib + "file GAMES .ZIP\n", 2, "not a DOS 8.3 name"},
      {lib + "file GAMES A.\n", 2, "not a DOS 8.3 name"},
      {lib + "file GAMES A.B.C\n", 2, "not a DOS 8.3 name"},
      {lib + "file GAMES A B.ZIP\n", 2, "not a DOS 8.3 name"},
      {lib + "file GAMES/X A.ZIP\n", 2, "not 1 to 8 characters"},
      {lib + "title " + std::string(41, 't') + "\n", 2, "at most 40 fit"},
      {lib + "note " + std::string(80, 'n') + "\n", 2, "at most 79 fit"},
      {lib + "note 1\nnote 2\nnote 3\nnote 4\nnote 5\nnote 6\n", 7, "more than five note lines"},
      {lib + "view_key " + std::string(48, 'k') + "\n", 2, "at most 47 fit"},
      {lib + "download_key " + std::string(196, 'k') + "\n", 2, "at most 195 fit"},
      {lib + "file_total 12x\n", 2, "not a signed 32-bit number"},
      {lib + "file_total 2147483648\n", 2, "not a signed 32-bit number"},
      {lib + "uncounted 32768\n", 2, "not a signed 16-bit number"},
      {lib + "uncounted -32769\n", 2, "not a signed 16-bit number"},
      {lib + file + "size -1\n", 4, "not a number from 0 to 2147483647"},
      {lib + file + "size 2147483648\n", 4, "not a number from 0 to 2147483647"},
      {lib + file + "size 1k\n", 4, "not a number from 0 to 2147483647"},
      {lib + file + "size\n", 4, "not a number from 0 to 2147483647"},
      {lib + file + "downloads 1234567890123456\n", 4, "at most 15 digits"},
      {lib + file + "downloads -3\n", 4, "at most 15 digits"},
      {lib + "file GAMES A.ZIP\nsize 3\n", 2, "has no date line"},
      {lib + "file GAMES A.ZIP\nlibrary X\n", 2, "has no date line"},
      {lib + "file GAMES A.ZIP\ndate 1997-02-29\n", 3, "is not a day"},
      {lib + "file GAMES A.ZIP\ndate 0\n", 3, "is not a day"},
      {lib + "library games\n", 2, "defined again (first on line 1)"},
      {lib + "file OTHER A.ZIP\ndate 1997-03-15\n", 2, "which no library block defines"},
      {lib + std::string("title a\0b\n", 10), 2, "a NUL byte"},
      {lib + "title a\rb\n", 2, "a carriage return inside the line"},
  };
  for (const auto& c : cases) {
    catalogue out;
    parse_error err;
    EXPECT_FALSE(catalogue_text::parse(c.text, &out, &err)) << c.text;
    // These checks do not stop the loop, so one wrong case does not hide the ones after it.
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_NE(err.reason.find(c.reason_part), std::string::npos)
        << c.text << "\nreason: " << err.reason;
  }
}

TEST(catalogue_text, each_field_takes_exactly_its_room) {
  const std::string lib = "library ABCDEFGH\n";
  const std::string title = "title " + std::string(40, 't') + "\n";
  const std::string note = "note " + std::string(79, 'n') + "\n";
  const std::string key = "view_key " + std::string(47, 'v') + "\n";
  const std::string dkey = "download_key " + std::string(195, 'd') + "\n";
  // 900 bytes of text and one line end: the NUL is the record's last byte.
  const std::string desc = "description " + std::string(899, 'x') + "\ndescription\n";
  // All five notes have full length, so the last one reaches the end of the library record.
  const catalogue c = parse_ok(lib + title + note + note + note + note + note + key + dkey +
                               "file ABCDEFGH ABCDEFGH.ZIP\ndate 1997-03-15\n" + desc);
  const auto l = catalogue_text::library_record_bytes(c.libraries[0]);
  EXPECT_EQ(text_at(l, 0, 9), "ABCDEFGH");
  // The title starts at 17 and has 40 characters, so its NUL falls on byte 57, just before the
  // 16-bit field at 58.
  EXPECT_EQ(l[57], 0) << "the title's NUL";
  EXPECT_EQ(text_at(l, 17, 41).size(), 40u);
  EXPECT_EQ(text_at(l, 60, 48).size(), 47u);
  EXPECT_EQ(text_at(l, 108, 196).size(), 195u);
  EXPECT_EQ(l[1017], 0) << "the last note's NUL";
  EXPECT_EQ(text_at(l, 938, 80).size(), 79u);
  const auto f = catalogue_text::file_record_bytes(c.files[0]);
  EXPECT_EQ(text_at(f, 9, 13), "ABCDEFGH.ZIP");
  EXPECT_EQ(f[1005], '\r');
  EXPECT_EQ(f[1006], 0);
  // 899 characters and a carriage return, then the empty line's carriage return, make 901 bytes.
  // They fill 105 to 1005 and leave 1006 for the NUL.
  EXPECT_EQ(text_at(f, 105, 902).size(), 901u);

  catalogue out;
  parse_error err;
  EXPECT_FALSE(catalogue_text::parse(
      lib + "file ABCDEFGH A\ndate 1997-03-15\ndescription " + std::string(901, 'x') + "\n", &out,
      &err));
  EXPECT_EQ(err.line, 4u);
}

TEST(catalogue_text, reading_a_file_names_the_file_and_the_line) {
  test_support::scratch_dir folder;
  const std::string path = folder / "catalogue_text_test.txt";
  folder.write("catalogue_text_test.txt", "library GAMES\n\nfile GAMES A.ZIP\ndate soon\n");
  catalogue c;
  std::string message;
  EXPECT_FALSE(catalogue_text::read_file(path, &c, &message));
  EXPECT_EQ(message.rfind(path + ":4: date 'soon'", 0), 0u) << message;
  // With the file gone the same call must fail on opening, and that message has the path but no
  // line number.
  std::remove(path.c_str());
  EXPECT_FALSE(catalogue_text::read_file(path, &c, &message));
  EXPECT_EQ(message.rfind(path + ": cannot open", 0), 0u) << message;
}

TEST(catalogue_text, an_empty_text_is_an_empty_catalogue) {
  // Comments, empty lines and lines of blanks only are skipped, and a text without any block is
  // not a fault.
  const catalogue c = parse_ok("# nothing yet\n\n   \n");
  EXPECT_TRUE(c.libraries.empty());
  EXPECT_TRUE(c.files.empty());
}

}  // namespace
