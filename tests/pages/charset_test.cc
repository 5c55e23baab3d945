// CHARSET=UTF-8: catalogue text converted from code page 437 in the pages, everything else as it
// was; without the setting the site is byte for byte what it always was.
#include "pages/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::credit_lines;
using test_support::crlf;
using test_support::file_spec;
using test_support::library_spec;

std::string high_bytes() {
  std::string s;
  for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
  return s;
}

// A strict check of UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0 || i + extra >= s.size() + (extra == 0)) return false;
    std::uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string utf8(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

TEST(charset, the_table_maps_code_page_437_by_name) {
  struct {
    unsigned char byte;
    std::uint16_t code;
  } named[] = {
      {0x41, 0x0041},  // A
      {0x0D, 0x000D},  // control bytes stay
      {0x7F, 0x2302},  // HOUSE
      {0x80, 0x00C7},  // LATIN CAPITAL LETTER C WITH CEDILLA
      {0x82, 0x00E9},  // LATIN SMALL LETTER E WITH ACUTE
      {0x9E, 0x20A7},  // PESETA SIGN
      {0xB0, 0x2591},  // LIGHT SHADE
      {0xC4, 0x2500},  // BOX DRAWINGS LIGHT HORIZONTAL
      {0xC9, 0x2554},  // BOX DRAWINGS DOUBLE DOWN AND RIGHT
      {0xCD, 0x2550},  // BOX DRAWINGS DOUBLE HORIZONTAL
      {0xBB, 0x2557},  // BOX DRAWINGS DOUBLE DOWN AND LEFT
      {0xDB, 0x2588},  // FULL BLOCK
      {0xE1, 0x00DF},  // LATIN SMALL LETTER SHARP S
      {0xE3, 0x03C0},  // GREEK SMALL LETTER PI
      {0xF6, 0x00F7},  // DIVISION SIGN
      {0xFE, 0x25A0},  // BLACK SQUARE
      {0xFF, 0x00A0},  // NO-BREAK SPACE
  };
  for (const auto& n : named) EXPECT_EQ(cp437_code_points[n.byte], n.code) << int(n.byte);
}

struct charset_site {
  run_fixture run;
  test_support::program_result result;

  explicit charset_site(const std::string& extra_cfg) {
    run.dir.make_dir("web");
    run.dir.write("qx_www.cfg",
                  "WEBSUB=web\r\nLIBLIST=index.htm\r\nINCFILECNT=YES\r\n" + extra_cfg);
    library_spec l;
    l.library = "BOX\xC9";
    l.title = "\xC9\xCD\xBB Caf\x82 " + high_bytes().substr(0, 20);  // 29 characters
    l.notes = {high_bytes().substr(0, 64), high_bytes().substr(64), "", "", ""};
    file_spec f;
    f.library = l.library;
    f.name = "R\x82SUM\x90.TXT";
    f.description = high_bytes() + "\r<&>\r";
    test_support::write_catalogue(run.dir.path(), {l}, {f});
    result = run.run();
  }
};

TEST(charset, without_the_setting_every_byte_of_text_is_written_as_stored) {
  charset_site s("");
  ASSERT_EQ(s.result.exit_code, 0);
  const std::string title = "\xC9\xCD\xBB Caf\x82 " + high_bytes().substr(0, 20);
  // A link target is percent-encoded all the same: the page declares no charset, and a browser
  // would read its bytes in one of its own choosing and ask for other bytes.
  EXPECT_EQ(s.run.dir.read("web/index.htm"),
            crlf(std::string(test_support::default_index_head) + "<PRE>\n<OL>\n" +
                 "<LI><A HREF=\"box%C9.htm\">BOX\xC9</A>    " + "  " + title +
                 std::string(41 - 29, ' ') + "  [   0 files]\n</OL>\n</PRE>\n" + credit_lines +
                 "<HR></BODY></HTML>\n"));
  EXPECT_EQ(
      s.run.dir.read("web/box\xC9.htm"),
      crlf(std::string(test_support::default_library_head) + "<H3>" + title + "  (BOX\xC9)</H3>\n" +
           high_bytes().substr(0, 64) + "\n" + high_bytes().substr(64) +
           "\n<BR>\n<PRE>\n\nR\x82SUM\x90.TXT    " + high_bytes() + "\n" + std::string(14, ' ') +
           "&lt;&amp;&gt;\n</PRE>\n" + credit_lines + "</BODY></HTML>\n"));
  EXPECT_EQ(s.run.dir.read("qx_www.log").find("CHARSET"), std::string::npos);
}

TEST(charset, utf8_converts_catalogue_text_and_keeps_paths_and_widths) {
  charset_site s("CHARSET=utf-8\r\nACCESS=DIRECT\r\n");
  ASSERT_EQ(s.result.exit_code, 0);
  std::string index = s.run.dir.read("web/index.htm");
  std::string page = s.run.dir.read("web/box\xC9.htm");  // the link target: A to Z lower-cased
  EXPECT_TRUE(valid_utf8(page));
  EXPECT_TRUE(valid_utf8(index));

  std::string converted_high;
  for (int b = 0x80; b <= 0xFF; ++b) converted_high += utf8(cp437_code_points[b]);
  const std::string title =
      utf8(0x2554) + utf8(0x2550) + utf8(0x2557) + " Caf" + utf8(0x00E9) + " " +
      converted_high.substr(0, converted_high.find(utf8(cp437_code_points[0x94])));
  // A link target names the stored bytes, percent-encoded so the page stays valid UTF-8 and the
  // browser asks for exactly those bytes; the link text and the title are converted, and the
  // title column is still 41 characters wide.
  EXPECT_NE(index.find("<LI><A HREF=\"box%C9.htm\">BOX" + utf8(0x2554) + "</A>    " + "  " + title +
                       std::string(41 - 29, ' ') + "  [   0 files]\r\n"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("<HEAD>\r\n<META charset=\"UTF-8\">\r\n<TITLE>File Libraries</TITLE>"),
            std::string::npos);
  EXPECT_NE(page.find("<HEAD>\r\n<META charset=\"UTF-8\">\r\n<TITLE>Another File Library</TITLE>"),
            std::string::npos);
  EXPECT_NE(page.find("<H3>" + title + "  (BOX" + utf8(0x2554) + ")</H3>"), std::string::npos);
  EXPECT_NE(page.find(".TXT</A>    " + converted_high + "\r\n"), std::string::npos)
      << "the description";
  EXPECT_NE(page.find("<A HREF=\"box%C9/r%82sum%90.txt\">R" + utf8(0x00E9) + "SUM" + utf8(0x00C9) +
                      ".TXT</A>    "),
            std::string::npos)
      << page;
  EXPECT_NE(s.run.dir.read("qx_www.log").find("ACCESS = 1\r\nCHARSET     = |utf-8|\r\n"),
            std::string::npos);
}

TEST(charset, another_value_is_unrecognised_and_changes_nothing) {
  charset_site plain("");
  charset_site other("CHARSET=latin1\r\nCHARSET=\r\n");
  ASSERT_EQ(other.result.exit_code, 0);
  EXPECT_EQ(other.run.dir.read("web/index.htm"), plain.run.dir.read("web/index.htm"));
  EXPECT_EQ(other.run.dir.read("web/box\xC9.htm"), plain.run.dir.read("web/box\xC9.htm"));
  std::string log = other.run.dir.read("qx_www.log");
  EXPECT_EQ(log.rfind("Unrecognized: CHARSET = latin1\r\nUnrecognized: CHARSET = \r\n"
                      "Values read from QX_WWW.CFG:",
                      0),
            0u);
  EXPECT_EQ(log.find("CHARSET     ="), std::string::npos);
}

}  // namespace
