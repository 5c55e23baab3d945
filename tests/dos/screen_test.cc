/*
 * Checks a text screen of 80 by 25 cells, each a character with its attribute. Cells and the
 * cursor are placed by absolute position counted from 0, while written text starts at the cursor,
 * takes the current attribute and flows inside the window. Cells that are written are also marked
 * as changed until the marks are cleared. The window tests start from a filled screen with no
 * marks, so that they see only their own effects.
 */
#include "dos/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace dos {
namespace {

// A 5 x 3 window (columns 5-9, rows 2-4) on a screen whose every cell reads '.' in 0x3E, so that
// anything written or left alone can be told apart.
class window_test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int row = 0; row < screen_rows; ++row) {
      for (int column = 0; column < screen_columns; ++column) {
        screen.put_cell(column, row, cell{'.', 0x3E});
      }
    }
    // Filling the screen marked every cell, so the marks are cleared before a test starts.
    screen.clear_changes();
    // The order is left, top, right, bottom, with both ends included: columns 5 to 9 are five
    // columns.
    screen.set_window(text_window{5, 2, 9, 4});
    screen.move_cursor(5, 2);
    screen.set_text_attribute(0x4F);
  }

  // Shows the window's five columns of a given row, also above or below the window, where text
  // that spills over would appear.
  std::string row(int r) const { return row_text(screen, r, 5, 9); }

  text_screen screen;
};

TEST(text_screen, starts_blank_in_colour_mode_with_the_normal_cursor) {
  text_screen screen;
  EXPECT_EQ(screen.video_mode(), 3);
  for (int row = 0; row < screen_rows; ++row) {
    for (int column = 0; column < screen_columns; ++column) {
      // ASSERT stops at the first wrong cell instead of reporting up to 2000 of them.
      ASSERT_EQ(screen.at(column, row), (cell{0x20, 0x07})) << column << "," << row;
      ASSERT_FALSE(screen.changed(column, row));
    }
  }
  EXPECT_EQ(screen.cursor_column(), 0);
  EXPECT_EQ(screen.cursor_row(), 0);
  EXPECT_TRUE(screen.cursor_visible());
}

TEST(text_screen, cell_index_is_row_times_80_plus_column) {
  text_screen screen;
  screen.put_cell(79, 0, cell{'a', 0x01});
  screen.put_cell(0, 1, cell{'b', 0x02});
  // Row 10 starts at 10 * 80 = 800, so column 12 is cell 812.
  screen.put_cell(12, 10, cell{'c', 0x03});
  EXPECT_EQ(screen.cells()[79], (cell{'a', 0x01}));
  EXPECT_EQ(screen.cells()[80], (cell{'b', 0x02}));
  EXPECT_EQ(screen.cells()[812], (cell{'c', 0x03}));
}

TEST(text_screen, refuses_cells_outside_the_screen) {
  struct position {
    int column, row;
  };
  // Column and row need separate checks, as a bad pair can still give a valid index: (80, 0) would
  // be cell 80, the start of row 1, and (-1, 25) would be 1999, the last cell.
  for (position p : {position{-1, 0}, position{80, 0}, position{0, -1}, position{0, 25},
                     position{80, 24}, position{-1, 25}}) {
    text_screen screen;
    screen.put_cell(p.column, p.row, cell{'x', 0x4F});
    screen.set_attribute(p.column, p.row, 0x4F);
    EXPECT_FALSE(screen.changed(p.column, p.row));
    // The whole screen is searched, since a misplaced write would land on some other cell.
    for (const cell& c : screen.cells())
      ASSERT_EQ(c, (cell{0x20, 0x07})) << p.column << "," << p.row;
  }
}

TEST(text_screen, set_attribute_keeps_the_character) {
  text_screen screen;
  screen.put_cell(3, 4, cell{'Q', 0x1F});
  // With the mark from put_cell gone, only set_attribute can have set the one checked below.
  screen.clear_changes();
  screen.set_attribute(3, 4, 0x07);
  EXPECT_EQ(screen.at(3, 4), (cell{'Q', 0x07}));
  EXPECT_TRUE(screen.changed(3, 4));
}

// Each mode writes to a memory of its own and leaves the other's contents alone, so the "m" is
// still there after the switch back to mode 3.
TEST(text_screen, video_mode_7_writes_the_monochrome_memory) {
  text_screen screen;
  screen.set_video_mode(7);
  screen.put_cell(1, 1, cell{'m', 0x70});
  EXPECT_EQ(screen.monochrome_cells()[81], (cell{'m', 0x70}));
  EXPECT_EQ(screen.colour_cells()[81], (cell{0x20, 0x07}));
  screen.set_video_mode(3);
  screen.put_cell(1, 1, cell{'c', 0x1E});
  EXPECT_EQ(screen.colour_cells()[81], (cell{'c', 0x1E}));
  EXPECT_EQ(screen.monochrome_cells()[81], (cell{'m', 0x70}));
}

TEST(text_screen, a_start_line_with_bit_5_hides_the_cursor) {
  text_screen screen;
  screen.set_cursor_shape(0x20, 0x00);
  EXPECT_FALSE(screen.cursor_visible());
  // 11 is 0x0B, which leaves bit 5 clear.
  screen.set_cursor_shape(11, 12);
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor_start_line(), 11);
  EXPECT_EQ(screen.cursor_end_line(), 12);
}

TEST_F(window_test, text_goes_at_the_cursor_in_the_text_attribute) {
  screen.move_cursor(7, 3);
  screen.write("ab");
  EXPECT_EQ(row(3), "..ab.");
  EXPECT_EQ(screen.at(7, 3), (cell{'a', 0x4F}));
  EXPECT_EQ(screen.at(8, 3), (cell{'b', 0x4F}));
  EXPECT_EQ(screen.at(9, 3), (cell{'.', 0x3E}));
  EXPECT_EQ(screen.cursor_column(), 9);
  EXPECT_EQ(screen.cursor_row(), 3);
}

TEST_F(window_test, wraps_after_the_right_column_to_the_left_column_of_the_next_row) {
  // Five letters fill row 2; "f" and "g" take columns 5 and 6 of row 3, which leaves the cursor at
  // column 7.
  screen.write("abcdefg");
  EXPECT_EQ(row(2), "abcde");
  EXPECT_EQ(row(3), "fg...");
  EXPECT_EQ(screen.cursor_column(), 7);
  EXPECT_EQ(screen.cursor_row(), 3);
  // Nothing outside the window is touched.
  EXPECT_EQ(screen.at(4, 2).character, '.');
  EXPECT_EQ(screen.at(10, 2).character, '.');
}

TEST_F(window_test, line_feed_goes_to_the_left_column_of_the_next_row) {
  screen.write("ab\ncd\n");
  EXPECT_EQ(row(2), "ab...");
  EXPECT_EQ(row(3), "cd...");
  EXPECT_EQ(screen.cursor_column(), 5);
  EXPECT_EQ(screen.cursor_row(), 4);
}

TEST_F(window_test, a_wrap_on_the_bottom_row_overwrites_it_from_the_left) {
  // The first 15 characters fill the window. The last two, "4" and "5", replace the first two 3s,
  // and no row scrolls up.
  screen.write("11111222223333345");
  EXPECT_EQ(row(1), ".....");
  EXPECT_EQ(row(2), "11111");
  EXPECT_EQ(row(3), "22222");
  EXPECT_EQ(row(4), "45333");
  EXPECT_EQ(row(5), ".....");
  EXPECT_EQ(screen.cursor_column(), 7);
  EXPECT_EQ(screen.cursor_row(), 4);
}

TEST_F(window_test, a_line_feed_on_the_bottom_row_stays_on_it) {
  // After "ccc" on the bottom row, both line feeds only return to its left column and erase
  // nothing, so "d" replaces the first "c".
  screen.write("a\nb\nccc\n\nd");
  EXPECT_EQ(row(2), "a....");
  EXPECT_EQ(row(3), "b....");
  EXPECT_EQ(row(4), "dcc..");
  EXPECT_EQ(row(5), ".....");
  EXPECT_EQ(screen.cursor_column(), 6);
  EXPECT_EQ(screen.cursor_row(), 4);
}

TEST_F(window_test, text_written_outside_the_window_starts_at_its_top_left) {
  // The cursor may stand outside the window; it is the next write that brings it back in.
  screen.move_cursor(0, 23);
  screen.write("xy");
  EXPECT_EQ(row(2), "xy...");
  EXPECT_EQ(screen.at(0, 23).character, '.');
}

TEST_F(window_test, moving_the_cursor_is_absolute_and_does_not_write) {
  screen.move_cursor(0, 23);
  EXPECT_EQ(screen.cursor_column(), 0);
  EXPECT_EQ(screen.cursor_row(), 23);
  for (int row = 0; row < screen_rows; ++row) {
    for (int column = 0; column < screen_columns; ++column) {
      ASSERT_FALSE(screen.changed(column, row));
    }
  }
}

TEST_F(window_test, print_expands_the_format_and_marks_the_cells_changed) {
  screen.print("%s%d", "ab", 42);
  EXPECT_EQ(row(2), "ab42.");
  for (int column = 5; column <= 8; ++column) EXPECT_TRUE(screen.changed(column, 2));
  // The cell that the cursor has reached but not written is left unmarked.
  EXPECT_FALSE(screen.changed(9, 2));
  screen.clear_changes();
  EXPECT_FALSE(screen.changed(5, 2));
}

TEST(text_screen, print_handles_text_longer_than_its_small_buffer) {
  text_screen screen;
  std::string long_text;
  // Rows of 80 are no multiple of the 26 letters, so each row starts two letters further on and a
  // lost or repeated row would show.
  for (int i = 0; i < 1500; ++i) long_text.push_back(static_cast<char>('a' + i % 26));
  screen.print("%s", long_text.c_str());
  // 1500 characters fill rows 0-17 (1440 cells) and 60 cells of row 18.
  EXPECT_EQ(row_text(screen, 0, 0, 79), long_text.substr(0, 80));
  EXPECT_EQ(row_text(screen, 18, 0, 59), long_text.substr(1440, 60));
  EXPECT_EQ(screen.at(60, 18).character, 0x20);
}

TEST(text_screen, bytes_above_127_are_stored_as_they_are) {
  text_screen screen;
  // Where char is signed these bytes are negative, yet the cell must hold 0xDB and 0x82 as
  // unsigned values.
  screen.write("\xDB\x82");
  EXPECT_EQ(screen.at(0, 0).character, 0xDB);
  EXPECT_EQ(screen.at(1, 0).character, 0x82);
}

}  // namespace
}  // namespace dos
