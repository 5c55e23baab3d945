#include "pages/text_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "tests/support/program_run.h"

namespace {

class text_helpers : public ::testing::Test {
 protected:
  void SetUp() override { reset_text_helpers(); }
};

TEST_F(text_helpers, spr_hands_out_a_ring_of_four_buffers) {
  const char* first = spr("%s", "one");
  const char* second = spr("%s/%s", "a", "two");
  const char* third = spr("%d", 3);
  const char* fourth = spr("%s/%s/%s.htm", "w", "l", "four");
  const char* fifth = spr("%s", "five");
  EXPECT_EQ(first, fifth) << "the fifth result takes the first one's buffer";
  EXPECT_STREQ(first, "five");
  EXPECT_STREQ(second, "a/two");
  EXPECT_STREQ(third, "3");
  EXPECT_STREQ(fourth, "w/l/four.htm");
  EXPECT_NE(second, third);
  EXPECT_NE(third, fourth);
}

TEST_F(text_helpers, spr_takes_119_characters) {
  std::string text(119, 'p');
  EXPECT_EQ(std::string(spr("%s", text.c_str())), text);
}

TEST(text_helpers_death, spr_ends_the_run_at_120_characters) {
  test_support::scratch_dir dir;
  std::string text(120, 'p');
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) _exit(1);
        spr("%s", text.c_str());
      },
      ::testing::ExitedWithCode(90), "SPR OVERSIZE");
}

struct date_case {
  const char* stored;
  const char* shown;
};

TEST_F(text_helpers, decode_date_turns_the_complemented_groups_into_month_day_year) {
  const date_case cases[] = {
      {"1030916", "03/15/97"},  // Y 103, M 09, D 16
      {"0990101", "11/30/01"},
      {"0000000", "12/31/00"},
      {"2000101", "11/30/00"},  // Y 200
      {"1990101", "11/30/01"},  // Y 199
      {"1030A16", "12/15/97"},  // a month group without digits reads as 0
      {" 120101", "11/30/88"},  // leading white space of a group is skipped
      {"+100101", "11/30/90"},  // and a sign is taken
      {"-010101", "11/30/01"},
      {"103091", ""},    // six characters
      {"10309161", ""},  // eight characters
      {"", ""},
      // Groups no host writes: each field would take three characters; the text is cut after its
      // eighth, so it never overflows.
      {"9999999", "-87/-68/"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(decode_date(c.stored), c.shown) << c.stored;
    EXPECT_STREQ(decode_date(std::string_view(c.stored)), c.shown) << c.stored;
  }
  // A field read up to its width: what follows it is not part of the date.
  EXPECT_STREQ(decode_date(std::string_view("10309169", 7)), "03/15/97");
  EXPECT_STREQ(decode_date(std::string_view("1030916", 6)), "");
}

TEST_F(text_helpers, decode_date_advances_its_ring_for_every_call) {
  const char* a = decode_date("1030916");
  const char* b = decode_date("103091");  // wrong length: empty, but a buffer of its own
  const char* c = decode_date("0990101");
  const char* d = decode_date("0000000");
  const char* e = decode_date("2000101");
  EXPECT_STREQ(b, "");
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(c, d);
  EXPECT_EQ(a, e);
  EXPECT_STREQ(c, "11/30/01");
  EXPECT_STREQ(d, "12/31/00");
}

TEST_F(text_helpers, lower_in_place_changes_only_a_to_z) {
  char name[] = "README.TXT";
  EXPECT_EQ(lower_in_place(name), name);
  EXPECT_STREQ(name, "readme.txt");
  char empty[] = "";
  EXPECT_STREQ(lower_in_place(empty), "");
  char mixed[] = "Az@[`{\x8e\xc9Z";
  EXPECT_STREQ(lower_in_place(mixed), "az@[`{\x8e\xc9z");
}

TEST_F(text_helpers, equal_ignoring_case_compares_whole_texts) {
  struct {
    const char* a;
    const char* b;
    int equal;
  } cases[] = {
      {"0000000", "000000", 0},
      {"000000", "0000000", 0},
      {"AbC", "aBc", 1},
      {"", "", 1},
      {"abc", "abd", 0},
      {"\xc9", "\xe9", 0},
      {"@", "`", 0},
      {"MASTER", "master", 1},
      {"[", "{", 0},
      {"UTILS", "UTILS", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(equal_ignoring_case(std::string_view(c.a), std::string_view(c.b)), c.equal)
        << c.a << " " << c.b;
  }
}

}  // namespace
