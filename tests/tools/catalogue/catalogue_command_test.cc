// btrutil catalogue run as a process: catalogue files built from a text are walked by qx_www in
// the host's key order and give the pages the text describes; faulty texts and definitions are
// refused with messages that point at them, and leave both files as they were. Also the demo:
// its description files hold the host's keys, and examples/demo/run builds its site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "tests/support/expected.h"
#include "tests/support/program_run.h"
#include "tools/catalogue/catalogue_keys.h"
#include "tools/description.h"

namespace {

using test_support::build_path;
using test_support::credit_lines;
using test_support::crlf;
using test_support::run_program;
using test_support::scratch_dir;

// The demo's files are read in the source tree, while the programs run below get a scratch
// directory to work in, so the demo must be named by its full prefix.
const std::string demo_dir = std::string(QX_SOURCE_DIR) + "/examples/demo";

// Running in the scratch directory lets args use the names given to dir.write. It also keeps
// messages short enough to compare literally, as in "btrutil: catalogue.txt:3: ...".
test_support::program_result btrutil(const scratch_dir& dir, const std::vector<std::string>& args) {
  return run_program(build_path("btrutil"), args, dir.path());
}

// One row per segment, in the order the segments are met when the keys are walked from 0 up. key
// is the index into def.keys; position counts from 1, so a field at byte 9 has position 10.
struct segment_expectation {
  int key;
  std::uint16_t position;
  std::uint16_t length;
  bool duplicates;
  bool another_follows;
};

// The host's keys: galfilf.dat key 0 the file name (bytes 9-21), key 1 the library name (bytes
// 0-8) then the file name; galfill.dat key 0 the library name. Zstrings, case-insensitive.
void expect_keys(const btrieve::file_definition& def, std::uint16_t record_length,
                 const std::vector<segment_expectation>& expected, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(def.record_length, record_length);
  EXPECT_FALSE(def.variable);
  // The segments of the keys are laid end to end, with key_of holding the key number at the same
  // index. The pointers reach into def, so def must not change while they are in use.
  std::vector<const btrieve::segment_definition*> segments;
  std::vector<int> key_of;
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    for (const auto& s : def.keys[k].segments) {
      segments.push_back(&s);
      key_of.push_back(static_cast<int>(k));
    }
  }
  // The loop below indexes segments by the size of expected, so unequal sizes must stop here.
  // ASSERT leaves this helper alone; the calling test goes on to its next definition.
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& s = *segments[i];
    const auto& e = expected[i];
    SCOPED_TRACE("segment " + std::to_string(i));
    // Flattening loses the borders between keys. Without this comparison, two keys of one and two
    // segments would look the same as one key of three.
    EXPECT_EQ(key_of[i], e.key);
    EXPECT_EQ(s.position, e.position);
    EXPECT_EQ(s.length, e.length);
    EXPECT_EQ(s.type, btrieve::type_zstring);
    EXPECT_TRUE(s.flags & btrieve::flag_extended);
    EXPECT_EQ(bool(s.flags & btrieve::flag_duplicates), e.duplicates);
    // The segmented bit joins a segment to the one after it, so the last segment of a key must not
    // have it: in key 1 the library name carries it and the file name does not.
    EXPECT_EQ(bool(s.flags & btrieve::flag_segmented), e.another_follows);
    // Case-insensitive keys use a numbered collating sequence, which needs no sequence loaded from
    // a file. That is why flag_alternate, the bit for a named sequence, must be clear on the next
    // line.
    EXPECT_TRUE(s.flags & btrieve::flag_numbered_acs) << "case-insensitive";
    EXPECT_FALSE(s.flags & btrieve::flag_alternate);
    EXPECT_FALSE(s.flags & btrieve::flag_descending);
  }
}

// Position 10 with length 13 is bytes 9 to 21: twelve characters of an 8.3 name and a NUL. Length
// 9 is likewise eight characters and a NUL. Duplicates are allowed even on library plus file name,
// so one library can hold the same name twice.
const std::vector<segment_expectation> file_keys = {
    {0, 10, 13, true, false}, {1, 1, 9, true, true}, {1, 10, 13, true, false}};
// Here duplicates are refused: a library has one record, and its name alone must find it.
const std::vector<segment_expectation> library_keys = {{0, 1, 9, false, false}};

// Both sources of a definition are held to the same tables, so files made from either have the
// same keys. d is used for two reads: had the first file's three segments stayed in it, the second
// check would count four instead of one.
TEST(catalogue_command, the_demo_description_files_and_the_built_in_keys_are_the_hosts) {
  btrutil::description d;
  btrutil::description_error err;
  ASSERT_TRUE(btrutil::read_description(demo_dir + "/galfilf.des", &d, &err)) << err.message();
  expect_keys(d.definition, 1007, file_keys, "galfilf.des");
  ASSERT_TRUE(btrutil::read_description(demo_dir + "/galfill.des", &d, &err)) << err.message();
  expect_keys(d.definition, 1018, library_keys, "galfill.des");
  expect_keys(catalogue_text::file_catalogue_definition(), 1007, file_keys, "built-in galfilf");
  expect_keys(catalogue_text::library_catalogue_definition(), 1018, library_keys,
              "built-in galfill");
}

// Files in no particular order, one library named in two letter cases, and a library the web
// may not see: qx_www must walk them library by library, by name, as key 1 orders them.
const char* const small_text =
    "file UTILS ZAP.ZIP\n"
    "date 1996-03-15\n"
    "size 987\n"
    "downloads 42\n"
    "description Small & quick <tool>\n"
    "description Second line\n"
    "\n"
    "library SECRET\n"
    "title Sysop only\n"
    "view_key SYSOP\n"
    "\n"
    "file secret KEYS.ZIP\n"
    "date 1996-03-15\n"
    "\n"
    "file Utils ARC.ZIP\n"
    "date 2003-12-31\n"
    "size 12\n"
    "\n"
    "library UTILS\n"
    "title Disk utilities\n"
    "note Scan before use.\n"
    "\n"
    "file UTILS HIDDEN.ZIP\n"
    "date unlisted\n";

// The first three settings give the paths read back in the test: site/index.htm for the list, and
// site/libs/ for the page of a library.
const char* const small_config =
    "WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nINCFILECNT=YES\nINCFILEDATE=YES\n"
    "INCFILESIZE=YES\nINCFILEDLDS=YES\nACCESS=DIRECT\n";

// The two programs meet only in the .dat files: btrutil writes them, then qx_www reads them from
// the same directory. The pages are compared whole, so a change in spacing or order fails as well
// as a wrong value.
TEST(catalogue_command, qx_www_walks_the_built_files_in_the_hosts_key_order) {
  scratch_dir dir;
  dir.write("catalogue.txt", small_text);
  const auto built = btrutil(dir, {"catalogue", "catalogue.txt", "."});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  // The counts are of blocks in the text, so SECRET and the unlisted HIDDEN.ZIP are among them
  // although neither reaches a page.
  EXPECT_EQ(built.out, "./galfill.dat: 2 libraries\n./galfilf.dat: 4 files\n");
  EXPECT_EQ(built.err, "");

  dir.write("qx_www.cfg", small_config);
  // Just the top directory is made beforehand; site/libs has to come from qx_www itself.
  dir.make_dir("site");
  const auto run = run_program(build_path("qx_www"), {}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  // UTILS holds three files (file_total counts the unlisted one), SECRET is not shown.
  const std::string index_line = "<LI><A HREF=\"libs/utils.htm\">UTILS</A>     Disk utilities" +
                                 std::string(27, ' ') + "  [   3 files]\n";
  // The title fills 41 columns before the count: "Disk utilities" has 14 characters, so 27 blanks
  // follow, and then two more as a gap. The page's file name is the library's name in lower case.
  EXPECT_EQ(dir.read("site/index.htm"),
            crlf(std::string(test_support::default_index_head) + "<PRE>\n<OL>\n" + index_line +
                 "</OL>\n</PRE>\n" + credit_lines + "<HR></BODY></HTML>\n"));
  // ARC.ZIP before ZAP.ZIP; HIDDEN.ZIP has no date and is left out.
  const std::string entries =
      "\n<A HREF=\"utils/arc.zip\">ARC.ZIP</A>       12/31/03        12 bytes  (downloads 0)\n"
      "\n<A HREF=\"utils/zap.zip\">ZAP.ZIP</A>       03/15/96       987 bytes  (downloads 42)\n"
      "              Small &amp; quick &lt;tool&gt;\n"
      "              Second line\n";
  // ARC.ZIP was written under "Utils" and ZAP.ZIP under "UTILS", with ZAP first in the text. Their
  // order here therefore needs both the case-insensitive library segment and the file name segment
  // after it.
  EXPECT_EQ(dir.read("site/libs/utils.htm"),
            crlf(std::string(test_support::default_library_head) +
                 "<H3>Disk utilities  (UTILS)</H3>\nScan before use.\n<BR>\n<PRE>\n" + entries +
                 "</PRE>\n" + credit_lines + "</BODY></HTML>\n"));
  // A view key must keep the page itself from being written, not just its link in the index.
  EXPECT_FALSE(dir.exists("site/libs/secret.htm"));
}

// args is the whole command line after the program's name, and message_part may stand anywhere in
// the error output. Exit code 2 goes with a wrong command line, 1 with input that cannot be used.
struct refusal {
  std::vector<std::string> args;
  std::string text;  // written to catalogue.txt
  int exit_code;
  std::string message_part;
};

TEST(catalogue_command, refusals_say_why_and_leave_both_files_as_they_were) {
  const std::string good =
      "library A\nfile A X.ZIP\ndate 1997-03-15\nfile A X.ZIP\ndate 1997-03-16\n";
  // A file catalogue whose key 0 does not allow two files of one name.
  const std::string unique_names =
      "record=1007 variable=n key=2 page=4096\n"
      "position=10 length=13 duplicates=n modifiable=n type=zstring alternate=n manual=n "
      "null=n segment=n\n"
      "position=1 length=9 duplicates=y modifiable=n type=zstring alternate=n manual=n null=n "
      "segment=n\n";
  // The keys here are as required, so the record length of 1000 is the one thing left to refuse.
  const std::string short_records =
      "record=1000 variable=n key=2 page=4096\n"
      "position=10 length=13 duplicates=y modifiable=n type=zstring alternate=n manual=n "
      "null=n segment=n\n"
      "position=1 length=9 duplicates=y modifiable=n type=zstring alternate=n manual=n null=n "
      "segment=n\n";
  // This is right as the second description and wrong as the first, where its 1018-byte records
  // and single key do not suit the file catalogue.
  const std::string libraries = demo_dir + "/galfill.des";
  // The cases fail at different stages: arguments, opening, parsing, checking definitions,
  // inserting. The status 5 case matters most for the old files, since it comes after one file
  // record has already gone in.
  const refusal cases[] = {
      {{"catalogue", "catalogue.txt"}, good, 2, "usage: btrutil catalogue"},
      {{"catalogue", "catalogue.txt", "out", "files.des"}, good, 2, "usage: btrutil catalogue"},
      {{"catalogue", "--fast", "catalogue.txt", "out"}, good, 2, "unknown option '--fast'"},
      {{"catalogue", "missing.txt", "out"}, good, 1, "btrutil: missing.txt: cannot open"},
      {{"catalogue", "catalogue.txt", "out"},
       "library A\nfile A X.ZIP\ndate 1997-02-30\n",
       1,
       "btrutil: catalogue.txt:3: date '1997-02-30' is not a day"},
      {{"catalogue", "catalogue.txt", "out", "files.des", libraries},
       good,
       1,
       "btrutil: catalogue.txt:4: out/galfilf.dat: status 5: "},
      {{"catalogue", "catalogue.txt", "out", "short.des", libraries},
       good,
       1,
       "btrutil: short.des: this catalogue file needs fixed records of 1007 bytes"},
      {{"catalogue", "catalogue.txt", "out", libraries, libraries},
       good,
       1,
       "needs fixed records of 1007 bytes and at least 2 keys"},
      {{"catalogue", "catalogue.txt", "out", "nothing.des", libraries}, good, 1, "nothing.des"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.text);
    // A new directory for each case keeps one refusal from hiding damage done by another.
    scratch_dir dir;
    dir.write("catalogue.txt", c.text);
    dir.write("files.des", unique_names);
    dir.write("short.des", short_records);
    // The old contents are plain words, not valid data files, so finding them again byte for byte
    // shows that nothing was written over them.
    dir.write("out/galfilf.dat", "old file catalogue");
    dir.write("out/galfill.dat", "old library catalogue");
    const auto r = btrutil(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    // The count lines belong to success, so a refusal must leave standard output empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("out/galfilf.dat"), "old file catalogue");
    EXPECT_EQ(dir.read("out/galfill.dat"), "old library catalogue");
  }
}

TEST(catalogue_command, the_demo_run_builds_the_demo_site_and_prints_its_index_page) {
  scratch_dir dir;
  // The script learns through its environment where the built programs are, and takes the
  // directory to create as its argument.
  const auto r = run_program(
      "/usr/bin/env",
      {"QX_BUILD_DIR=" + std::string(QX_BUILD_DIR), demo_dir + "/run", dir.path() + "/demo"},
      dir.path(), 120);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The output is compared whole: the path and a line end, with no chatter from the programs the
  // script runs.
  EXPECT_EQ(r.out, dir.path() + "/demo/site/index.htm\n");
  const std::string index = dir.read("demo/site/index.htm");
  std::size_t items = 0;
  // Searching again from at + 1 moves past the match just found; from the same position the loop
  // would not end.
  for (std::size_t at = index.find("<LI>"); at != std::string::npos;
       at = index.find("<LI>", at + 1))
    ++items;
  EXPECT_EQ(items, 12u) << "13 libraries, the sysop's hidden";
  EXPECT_EQ(index.find("libs/sysop.htm"), std::string::npos);
  EXPECT_FALSE(dir.exists("demo/site/libs/sysop.htm"));
  // The 28 characters of this title take 13 blanks to fill the same 41 columns as in the small
  // catalogue.
  EXPECT_NE(index.find("Text files, FAQs and e-zines" + std::string(13, ' ') + "  [  19 files]"),
            std::string::npos)
      << "21 files, 2 of them uncounted";
  // The members' library is shown, but its download key is not held: no links.
  const std::string members = dir.read("demo/site/libs/members.htm");
  // The name directly after a line end shows that no anchor tag opens before it.
  EXPECT_NE(members.find("\r\nCLUBNEWS.ZIP  "), std::string::npos);
  EXPECT_EQ(members.find("<A HREF=\"members/"), std::string::npos);
  const std::string news = dir.read("demo/site/libs/new.htm");
  EXPECT_EQ(news.find("PENDING"), std::string::npos) << "unlisted files are left out";
  // Name and padding fill 14 columns, 11 and 3 here, with the blanks after the closing tag so that
  // the link covers the name alone.
  EXPECT_NE(news.find("<A HREF=\"new/usbinfo.zip\">USBINFO.ZIP</A>   02/14/03"), std::string::npos);
  // Box-drawing bytes of code page 437 arrive as UTF-8 (CHARSET=UTF-8): 0xC9 is U+2554.
  EXPECT_NE(dir.read("demo/site/libs/ansi.htm").find("\xE2\x95\x94"), std::string::npos);
}

}  // namespace
