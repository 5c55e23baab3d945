// Description files: what a full description gives, and a table of bad ones with the line,
// element and reason each must report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/description.h"

namespace btrutil {
namespace {

using namespace btrieve;

TEST(description, reads_every_element) {
  // The layout is uneven on purpose: both kinds of line end, tabs, capitals, and a type name with
  // a blank in it. Splitting the text at white space alone would tear "Unsigned Binary" apart.
  const std::string text =
      "Version=6 record=60 VARIABLE=y truncate=n compress=n\r\n"
      "key=3 page=1024 replace=n allocation=10 fthreshold=20\r\n"
      "\tposition=1 length=4 duplicates=n modifiable=y type=Unsigned Binary alternate=n\n"
      "  manual=n null=n segment=n\n"
      "position=5 length=10 duplicates=y modifiable=n type=ZSTRING descending=y alternate=y\n"
      "  repeatdup=y manual=n null=y value=20 segment=y\n"
      "position=15 length=2 duplicates=y modifiable=n type=integer alternate=n\n"
      "  caseinsensitive=n repeatdup=y manual=n null=y value=20 segment=n\n"
      "position=17 length=8 duplicates=n modifiable=n type=lstring alternate=n\n"
      "  caseinsensitive=y manual=y null=n value=ff segment=n\n"
      "name=upper.alt\n";
  description d;
  description_error err;
  ASSERT_TRUE(parse_description(text, "t.des", &d, &err)) << err.message();
  const file_definition& def = d.definition;
  EXPECT_EQ(def.version, 6);
  EXPECT_EQ(def.record_length, 60);
  EXPECT_TRUE(def.variable);
  EXPECT_EQ(def.page_size, 1024);
  EXPECT_FALSE(d.replace);
  EXPECT_EQ(d.acs_file, "upper.alt");
  EXPECT_EQ(d.acs_line, 11);
  // Four position groups make three keys, because segment=y at position 5 joins the group at
  // position 15 to the same key.
  ASSERT_EQ(def.keys.size(), 3u);
  ASSERT_EQ(def.keys[0].segments.size(), 1u);
  ASSERT_EQ(def.keys[1].segments.size(), 2u);
  ASSERT_EQ(def.keys[2].segments.size(), 1u);

  const segment_definition& a = def.keys[0].segments[0];
  EXPECT_EQ(a.position, 1);
  EXPECT_EQ(a.length, 4);
  EXPECT_EQ(a.type, type_unsigned_binary);
  // Flags are compared as a whole, so a stray extra bit fails as well as a missing one.
  // flag_binary comes with the unsigned binary type, as the text has no element for it.
  EXPECT_EQ(a.flags, flag_extended | flag_binary | flag_modifiable);

  const segment_definition& b = def.keys[1].segments[0];
  EXPECT_EQ(b.type, type_zstring);
  // null=y gives flag_null_all, while manual=y on the last key gives flag_null_any. Both take a
  // value.
  EXPECT_EQ(b.flags, flag_extended | flag_duplicates | flag_repeating | flag_descending |
                         flag_alternate | flag_null_all | flag_segmented);
  // acs is an index into the definition's collating sequences, so 0 is the first.
  EXPECT_EQ(b.acs, 0);
  // value= is read as hexadecimal: 20 is a blank, 32 in decimal.
  EXPECT_EQ(b.null_value, 0x20);

  const segment_definition& c = def.keys[1].segments[1];
  EXPECT_EQ(c.position, 15);
  EXPECT_EQ(c.type, type_integer);
  // The alternate and descending bits of the key's first segment must not carry over to its
  // second; repeatdup and null are written out again for it.
  EXPECT_EQ(c.flags, flag_extended | flag_duplicates | flag_repeating | flag_null_all);

  const segment_definition& e = def.keys[2].segments[0];
  EXPECT_EQ(e.type, type_lstring);
  EXPECT_EQ(e.flags, flag_extended | flag_numbered_acs | flag_null_any);
  EXPECT_EQ(e.null_value, 0xFF);
  // A case-insensitive segment uses no sequence from the description, and -1 marks that there is
  // no index.
  EXPECT_EQ(e.acs, -1);
}

TEST(description, version_defaults_to_6_and_may_be_5) {
  // Line breaks mean nothing between elements, so a description on one line is valid.
  const std::string body =
      "record=10 variable=n key=1 page=512 position=1 length=2 duplicates=n modifiable=n "
      "type=integer alternate=n manual=n null=n segment=n";
  description d;
  description_error err;
  ASSERT_TRUE(parse_description(body, "a", &d, &err)) << err.message();
  EXPECT_EQ(d.definition.version, 6);
  // Without a replace element the default is true; the fuller description above needs replace=n to
  // turn it off.
  EXPECT_TRUE(d.replace);
  // version has to come before the other elements, so it is put in front of the body. Parsing into
  // the same d must replace the 6 left by the first call.
  ASSERT_TRUE(parse_description("version=5 " + body, "a", &d, &err)) << err.message();
  EXPECT_EQ(d.definition.version, 5);
}

// element is the offending keyword=value exactly as written, so letter case and misspellings must
// match the text.
struct bad_description {
  const char* name;
  std::string text;
  int line;
  const char* element;  // as written, "" for the end of the file
  const char* reason;   // part of the reason
};

const std::string head = "record=20 variable=n key=1 page=512\n";
// The segment is cut after type= so that a case can put its own elements behind it without
// repeating the start.
const std::string seg_start = "position=1 length=2 duplicates=n modifiable=n type=integer";
const std::string seg_end = " alternate=n manual=n null=n segment=n\n";
const std::string seg = seg_start + seg_end;

const bad_description bad_descriptions[] = {
    {"unknown keyword", "record=20 variable=n colour=red key=0 page=512", 1, "colour=red",
     "unknown keyword"},
    {"element out of order", "variable=n record=20 key=0 page=512", 1, "variable=n",
     "out of order: expected record="},
    {"page before key", "record=20 variable=n page=512 key=0", 1, "page=512",
     "out of order: expected key="},
    {"segment elements out of order",
     head + "length=2 position=1 duplicates=n modifiable=n type=integer" + seg_end, 2, "length=2",
     "expected position="},
    {"version not first", head + "version=5\n", 2, "version=5", "out of order"},
    {"version 7", "version=7 " + head, 1, "version=7", "5 or 6"},
    {"page not a multiple of 512", "record=20 variable=n key=0 page=1000", 1, "page=1000",
     "multiple of 512"},
    {"page too large", "record=20 variable=n key=0 page=8192", 1, "page=8192", "out of range"},
    {"record too long", "record=5000 variable=n key=0 page=512", 1, "record=5000", "out of range"},
    {"record not a number", "record=2O variable=n key=0 page=512", 1, "record=2O",
     "expected a number"},
    {"too many keys for 5.x", "version=5 record=20 variable=n key=25 page=512", 1, "key=25",
     "out of range"},
    {"not y or n", "record=20 variable=maybe key=0 page=512", 1, "variable=maybe",
     "expected y or n"},
    {"missing segment", head, 1, "", "missing position="},
    {"unknown type", head + "position=1 length=2 duplicates=n modifiable=n type=unsigned" + seg_end,
     2, "type=unsigned", "unknown type name"},
    {"bad type length",
     head + "position=1 length=3 duplicates=n modifiable=n type=integer" + seg_end, 2,
     "type=integer", "1, 2, 4 or 8"},
    {"segment past the record",
     head +
         "position=19 length=4 duplicates=n modifiable=n "
         "type=string" +
         seg_end,
     2, "length=4", "runs past the record"},
    {"truncate refused", "record=20 variable=y truncate=y key=0 page=512", 1, "truncate=y",
     "not supported"},
    {"compress refused", "record=20 variable=n compress=y key=0 page=512", 1, "compress=y",
     "not supported"},
    {"key-only refused", "record=20 variable=n key=0 page=512 data=n", 1, "data=n",
     "not supported"},
    {"nullkey of later versions", head + "nullkey=allsegments\n", 2, "nullkey=allsegments",
     "later versions"},
    {"comment block", head + "/* a comment */\n", 2, "/*", "later versions"},
    {"word without keyword", head + "\nposition\n", 3, "position", "expected keyword=value"},
    {"alternate without name", head + seg_start + " alternate=y manual=n null=n segment=n\n", 2, "",
     "missing name="},
    {"caseinsensitive in a 5.x file",
     "version=5 " + head + seg_start +
         " alternate=n caseinsensitive=y manual=n null=n "
         "segment=n\n",
     2, "caseinsensitive=y", "needs version 6"},
    {"case-insensitive with alternate",
     head + seg_start + " alternate=y caseinsensitive=y manual=n null=n segment=n name=x\n", 2,
     "caseinsensitive=y", "either case-insensitive"},
    {"null without value", head + seg_start + " alternate=n manual=n null=y segment=n\n", 2,
     "segment=n", "expected value="},
    {"value without null", head + seg_start + " alternate=n manual=n null=n value=20 segment=n\n",
     2, "value=20", "belongs to a segment with"},
    {"value not hexadecimal",
     head + seg_start + " alternate=n manual=n null=y value=2G segment=n\n", 2, "value=2G",
     "hexadecimal"},
    {"segments disagree on duplicates",
     "record=20 variable=n key=1 page=512\n" + seg_start +
         " alternate=n manual=n null=n segment=y\n"
         "position=3 length=2 duplicates=y modifiable=n type=integer alternate=n manual=n null=n "
         "segment=n\n",
     3, "null=n", "must agree"},
    {"element after the keys", head + seg + "record=20\n", 3, "record=20", "out of order"},
    {"segments beyond the control record",
     "record=40 variable=n key=9 page=512\n" + seg + seg + seg + seg + seg + seg + seg + seg + seg,
     10, "", "do not fit"},
};

// GoogleTest finds this through the type's own namespace, so it must stay beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const bad_description& b, std::ostream* os) { *os << b.name; }

// The class has no state; it ties the test body to the table's rows.
class description_errors : public ::testing::TestWithParam<bad_description> {};

TEST_P(description_errors, name_line_element_and_reason) {
  const bad_description& b = GetParam();
  description d;
  description_error err;
  // The error's fields are meaningful just when parsing fails, so an accepted text ends the case
  // here.
  ASSERT_FALSE(parse_description(b.text, "bad.des", &d, &err));
  EXPECT_EQ(err.file, "bad.des");
  EXPECT_EQ(err.line, b.line);
  EXPECT_EQ(err.element, b.element);
  EXPECT_NE(err.reason.find(b.reason), std::string::npos) << err.reason;
  const std::string m = err.message();
  // The prefix must hold for an empty element too, so a fault at the end of the text still names a
  // file and line.
  EXPECT_EQ(m.rfind("bad.des:" + std::to_string(b.line) + ": ", 0), 0u) << m;
}

// Each row becomes a test of its own, so one failure does not stop the rows after it.
INSTANTIATE_TEST_SUITE_P(table, description_errors, ::testing::ValuesIn(bad_descriptions),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in these names,
                           // and they must be unique. "version 7" becomes "version_7", so two rows
                           // whose names differ just in punctuation would clash.
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(description, collating_sequence_file_beside_the_description) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(QX_BUILD_DIR) / "create_load_description_test";
  // A failed ASSERT returns before the cleanup at the end, so leftovers of an earlier run are
  // removed first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    // A sequence file is a lead byte, a name padded to eight bytes and 256 weights, 265 bytes in
    // all. Binary mode keeps weights such as 10 from being changed as line ends on some platforms.
    // The streams close at the end of this scope, before the files are read.
    std::ofstream acs(dir / "upper.alt", std::ios::binary);
    acs.put(static_cast<char>(0xAC));
    acs.write("UPPER   ", 8);
    // Small letters get the weight of their capitals, so 'q', 113, weighs 81, the same as 'Q'.
    for (int i = 0; i < 256; ++i) acs.put(static_cast<char>(i >= 'a' && i <= 'z' ? i - 32 : i));
    std::ofstream des(dir / "f.des");
    // The name has no directory, so it must be looked up beside the description and not in the
    // directory the test runs in.
    des << head << seg_start << " alternate=y manual=n null=n segment=n\nname=upper.alt\n";
    std::ofstream short_acs(dir / "short.alt", std::ios::binary);
    // This has the right lead byte but ends inside the name, so checking the first byte alone
    // would not refuse it.
    short_acs << "\xAC"
              << "SHORT";
    std::ofstream des2(dir / "g.des");
    des2 << head << seg_start << " alternate=y manual=n null=n segment=n\nname=short.alt\n";
  }
  description d;
  description_error err;
  ASSERT_TRUE(read_description((dir / "f.des").string(), &d, &err)) << err.message();
  ASSERT_EQ(d.definition.acs.size(), 1u);
  // The padding blanks are not part of the name.
  EXPECT_EQ(d.definition.acs[0].name, "UPPER");
  EXPECT_EQ(d.definition.acs[0].weights['q'], 'Q');
  EXPECT_EQ(d.definition.acs[0].weights['Q'], 'Q');

  EXPECT_FALSE(read_description((dir / "g.des").string(), &d, &err));
  EXPECT_EQ(err.line, 3);
  EXPECT_EQ(err.element, "name=short.alt");
  EXPECT_NE(err.reason.find("not a collating sequence file"), std::string::npos);

  EXPECT_FALSE(read_description((dir / "missing.des").string(), &d, &err));
  EXPECT_NE(err.reason.find("cannot open"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace btrutil
