// Markup and URL characters in every field and name of the catalogue, run through the whole
// program: the pages compared byte for byte. Names reach link targets percent-encoded where a URL
// gives a character a meaning, and page text with entities where HTML does; a line feed in any
// text becomes the page's CR LF, never a bare one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::credit_lines;
using test_support::crlf;
using test_support::default_index_head;
using test_support::default_library_head;
using test_support::file_spec;
using test_support::library_spec;

const std::string spaces14(14, ' ');

struct site : run_fixture {
  explicit site(const std::string& cfg) {
    dir.make_dir("web");
    dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\n" + cfg);
  }
};

std::string index_text(const std::string& items) {
  return crlf(std::string(default_index_head) + "<PRE>\n<OL>\n" + items + "</OL>\n</PRE>\n" +
              credit_lines + "<HR></BODY></HTML>\n");
}

std::string library_text(const std::string& heading, const std::string& entries) {
  return crlf(std::string(default_library_head) + heading + "<BR>\n<PRE>\n" + entries +
              "</PRE>\n" + credit_lines + "</BODY></HTML>\n");
}

library_spec library(const std::string& name) {
  library_spec l;
  l.library = name;
  l.title = "T";
  return l;
}

file_spec file(const std::string& library, const std::string& name) {
  file_spec f;
  f.library = library;
  f.name = name;
  f.description = "";
  return f;
}

struct name_case {
  const char* what;
  std::string name;    // as stored
  std::string target;  // the link target's file part
  std::string text;    // the link text (before crlf)
};

TEST(untrusted_text, file_names_are_percent_encoded_in_targets_and_escaped_in_text) {
  const name_case cases[] = {
      {"plain", "EDITOR.ZIP", "editor.zip", "EDITOR.ZIP"},
      {"percent", "100%.ZIP", "100%25.zip", "100%.ZIP"},
      {"fragment", "A#1.ZIP", "a%231.zip", "A#1.ZIP"},
      {"query", "WHY?.ZIP", "why%3F.zip", "WHY?.ZIP"},
      {"blank", "A B.ZIP", "a%20b.zip", "A B.ZIP"},
      {"tab", "A\tB.ZIP", "a%09b.zip", "A\tB.ZIP"},
      {"line feed", "A\nB.ZIP", "a%0Ab.zip", "A\nB.ZIP"},
      {"carriage return", "A\rB.ZIP", "a%0Db.zip", "A\rB.ZIP"},
      {"control byte", "A\x01" "B.ZIP", "a%01b.zip", "A\x01" "B.ZIP"},
      {"markup", "<I>\".ZIP", "&lt;i&gt;&quot;.zip", "&lt;I&gt;&quot;.ZIP"},
      {"ampersand", "A&B.ZIP", "a%26b.zip", "A&amp;B.ZIP"},
      {"character reference", "Y&COPY", "y%26copy", "Y&amp;COPY"},
      {"entity", "A&AMP;.ZIP", "a%26amp;.zip", "A&amp;AMP;.ZIP"},
      {"backslash", "A\\B.ZIP", "a%5Cb.zip", "A\\B.ZIP"},
      {"high bytes", "R\x82SUM\xFF.TXT", "r%82sum%FF.txt", "R\x82SUM\xFF.TXT"},
      {"delete", "A\x7F.ZIP", "a%7F.zip", "A\x7F.ZIP"},
      {"characters a browser takes", "^`{|}~.ZIP", "^`{|}~.zip", "^`{|}~.ZIP"},
      {"characters a URL allows", "!$'()*+,;=:@", "!$'()*+,;=:@", "!$'()*+,;=:@"},
      {"everything", "%#? <&>\"\n", "%25%23%3F%20&lt;%26&gt;&quot;%0A",
       "%#? &lt;&amp;&gt;&quot;\n"},
  };
  for (const auto& c : cases) {
    for (const bool ftp : {false, true}) {
      site s(ftp ? "ACCESS=FTP\r\nFTPNAME=h\r\nLIBPFX=/p\r\n" : "ACCESS=DIRECT\r\n");
      test_support::write_catalogue(s.dir.path(), {library("utils")}, {file("utils", c.name)});
      auto result = s.run();
      ASSERT_EQ(result.exit_code, 0) << c.what;
      const std::string fill(c.name.size() < 12 ? 12 - c.name.size() : 0, ' ');
      const std::string start = ftp ? "ftp://h/p/utils/" : "utils/";
      // The page's CR LF comes from crlf; a CR in the stored name stays a lone CR.
      EXPECT_EQ(s.dir.read("web/utils.htm"),
                library_text("<H3>T  (utils)</H3>\n", "\n<A HREF=\"" + start + c.target + "\">" +
                                                          c.text + "</A>" + fill + "  \n"))
          << c.what << (ftp ? " (FTP)" : " (DIRECT)");
    }
  }
}

TEST(untrusted_text, library_names_are_encoded_in_links_and_escaped_where_shown) {
  // Library names cannot hold < > " or control bytes (such a library is never shown), but may
  // hold & and the characters a URL gives a meaning.
  site s("ACCESS=DIRECT\r\nLIBSUB=l\r\n");
  s.dir.make_dir("web/l");
  const std::string name = "a&b #%?";
  test_support::write_catalogue(s.dir.path(), {library(name)}, {file(name, "X.ZIP")});
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string target = "a%26b%20%23%25%3F";
  // The fill counts the stored name's seven characters, not the entity's.
  EXPECT_EQ(s.dir.read("web/index.htm"),
            index_text("<LI><A HREF=\"l/" + target + ".htm\">a&amp;b #%?</A> " + "  T" +
                       std::string(40, ' ') + "\n"));
  EXPECT_EQ(s.dir.read("web/l/" + name + ".htm"),
            library_text("<H3>T  (a&amp;b #%?)</H3>\n",
                         "\n<A HREF=\"" + target + "/x.zip\">X.ZIP</A>         \n"));
  EXPECT_NE(result.out.find("\bfinished " + name + "\n"), std::string::npos) << result.out;
}

struct downloads_case {
  const char* what;
  std::string stored;
  std::string shown;
};

TEST(untrusted_text, the_download_count_is_escaped_and_keeps_the_text_mode) {
  const downloads_case cases[] = {
      {"digits", "0000000000000042", "42"},
      {"zeros", "0000000000000000", "0"},
      {"markup", "00<b id=x>", "&lt;b id=x&gt;"},
      {"entities", "&amp;\"", "&amp;amp;&quot;"},
      {"line feeds", "1\n2\n", "1\n2\n"},
      {"carriage return", "1\r2", "1\r2"},
  };
  for (const auto& c : cases) {
    site s("INCFILEDLDS=YES\r\n");
    file_spec f = file("utils", "X.ZIP");
    f.downloads = c.stored;
    test_support::write_catalogue(s.dir.path(), {library("utils")}, {f});
    ASSERT_EQ(s.run().exit_code, 0) << c.what;
    EXPECT_EQ(s.dir.read("web/utils.htm"),
              library_text("<H3>T  (utils)</H3>\n",
                           "\nX.ZIP" + std::string(9, ' ') + "(downloads " + c.shown + ")\n"))
        << c.what;
  }
}

TEST(untrusted_text, every_field_with_markup_and_url_characters) {
  // Titles and notes are the board operator's own text and reach the page as stored; everything
  // that comes from uploaders is escaped; no field gives a bare line feed.
  site s("ACCESS=DIRECT\r\nINCFILEDATE=YES\r\nINCFILESIZE=YES\r\nINCFILEDLDS=YES\r\n"
         "INCFILECNT=YES\r\n");
  library_spec l = library("u&%");
  l.title = "<i>T</i> & #?";
  l.notes = {"<b>note</b>", "", "a&b", "", ""};
  l.file_total = 1;
  file_spec f = file("u&%", "<&>#%? .\"");
  f.date = "1040916";
  f.size = -1;
  f.downloads = "<\n>";
  f.description = "<a href=\"x\">&\r\nline\r";
  test_support::write_catalogue(s.dir.path(), {l}, {f});
  auto result = s.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(s.dir.read("web/index.htm"),
            index_text("<LI><A HREF=\"u%26%25.htm\">u&amp;%</A>     " + std::string("  ") +
                       "<i>T</i> & #?" + std::string(28, ' ') + "  [   1 files]\n"));
  EXPECT_EQ(
      s.dir.read("web/u&%.htm"),
      library_text("<H3><i>T</i> & #?  (u&amp;%)</H3>\n<b>note</b>\na&b\n",
                   "\n<A HREF=\"u%26%25/&lt;%26&gt;%23%25%3F%20.&quot;\">"
                   "&lt;&amp;&gt;#%? .&quot;</A>     " +
                       std::string("03/15/96        -1 bytes  (downloads &lt;\n&gt;)\n") +
                       spaces14 + "&lt;a href=&quot;x&quot;&gt;&amp;\n" + spaces14 + "\nline\n"));
}

}  // namespace
