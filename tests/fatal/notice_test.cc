/*
 * Checks the fatal notices cell by cell against pictures built independently in the test. The
 * fixture gives draw_catastro and draw_memory_notice a screen filled with a known pattern, a fixed
 * clock, a journal in a scratch folder and a device that records instead of displaying.
 * expected_screen rebuilds the final picture from panel_cell, the shadow area and a list of text
 * runs, and expect_cells compares all 80 x 25 cells. Failures of the journal are provoked by
 * swapping state.files before the call. The last tests call window_lines and explode_block
 * directly, without the fixture.
 */
#include "fatal/notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dos/text_file.h"
#include "tests/fatal/panel_table.h"
#include "tests/support/failing_file_system.h"
#include "tests/support/scratch_dir.h"

namespace fatal {
namespace {

using dos::cell;
using dos::text_screen;
using qx_test::panel_cell;

// A visible character on a coloured attribute, so a cell that was painted blank, shadowed or left
// alone can be told apart.
constexpr cell background{'.', 0x3E};
// Gives 0x06: the shadow clears the background bits and the intensity bit and keeps the low three
// bits of the foreground.
constexpr std::uint8_t shadowed = 0x3E & 0x07;

// Row 17, columns 9-73, and columns 74-75 of rows 9-17.
bool in_panel_shadow(int column, int row) {
  // The panel occupies columns 7-73 and rows 8-16, so the shadow starts two columns in from its
  // left edge and one row down from its top. The corner cells 74-75 of row 17 come from the second
  // condition.
  return (row == 17 && column >= 9 && column <= 73) ||
         ((column == 74 || column == 75) && row >= 9 && row <= 17);
}

// The row is a screen row, not a row of the window: the window's five rows are 10 to 14.
struct text_run {
  int row;
  std::string text;
  std::uint8_t attribute = text_attribute;
};

// The whole screen the notice must leave over the background: shadow, panel, then the runs of
// text from column 12 in the order they were written.
text_screen expected_screen(std::uint8_t frame, const std::vector<text_run>& runs) {
  // The order of the layers matters: the panel replaces whatever the shadow test gave, and a later
  // run replaces an earlier one on the same row. Tests rely on this to describe text that the
  // handler overwrites.
  text_screen screen;
  for (int row = 0; row < dos::screen_rows; ++row) {
    for (int column = 0; column < dos::screen_columns; ++column) {
      cell c = background;
      if (in_panel_shadow(column, row)) c.attribute = shadowed;
      // The panel table is addressed from the panel's own corner, so screen cell 7,8 is table cell
      // 0,0 and 73,16 is 66,8.
      if (column >= 7 && column <= 73 && row >= 8 && row <= 16)
        c = panel_cell(column - 7, row - 8, frame);
      screen.put_cell(column, row, c);
    }
  }
  for (const text_run& run : runs) {
    for (std::size_t i = 0; i < run.text.size(); ++i) {
      // Nothing is wrapped or clipped here. A row of the window holds 59 characters, columns
      // 12-70, so a caller must split longer text itself or the run would be expected over the
      // frame.
      screen.put_cell(12 + static_cast<int>(i), run.row,
                      cell{static_cast<std::uint8_t>(run.text[i]), run.attribute});
    }
  }
  return screen;
}

// Reports the first ten differing cells in detail and only counts the rest, so a shifted panel
// does not flood the log; the closing check still gives the full count.
void expect_cells(const text_screen& got, const text_screen& want) {
  int mismatches = 0;
  for (int row = 0; row < dos::screen_rows; ++row) {
    for (int column = 0; column < dos::screen_columns; ++column) {
      const cell& g = got.at(column, row);
      const cell& w = want.at(column, row);
      if (g == w) continue;
      if (++mismatches <= 10) {
        ADD_FAILURE() << "cell " << column << "," << row << ": got " << std::hex << int{g.character}
                      << "/" << int{g.attribute} << ", want " << int{w.character} << "/"
                      << int{w.attribute};
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Shows nothing, but keeps a copy of the screen at every show and at the key wait, and the order
// of shows, pauses and key waits.
class recording_device : public dos::screen_device {
 public:
  explicit recording_device(const text_screen& live) : live_(live) {}
  void show(text_screen& screen) override {
    events.push_back("show");
    // Copied before the changes are cleared, so the record holds the screen just as the handler
    // passed it.
    shown.push_back(screen);
    screen.clear_changes();
  }
  void pause(int milliseconds) override {
    events.push_back("pause " + std::to_string(milliseconds));
  }
  void wait_key() override {
    events.push_back("key");
    // wait_key is not handed a screen, so the copy comes from the live one. It would therefore
    // include anything drawn but not yet shown, which lets a test compare it with the last picture
    // shown.
    at_key = live_;
  }

  std::vector<std::string> events;
  std::vector<text_screen> shown;
  std::optional<text_screen> at_key;

 private:
  // Must refer to the same screen that the handler draws on, and that screen must outlive the
  // device.
  const text_screen& live_;
};

// Fixed readings behind date_line. The seconds are even because the packed DOS time counts in
// units of two seconds, so 36 comes back unchanged.
std::uint16_t march_7_1996() { return dos::pack_date(1996, 3, 7); }
std::uint16_t at_14_02_36() { return dos::pack_time(14, 2, 36); }

const std::string date_line = "07-MAR-96 14:02:36";
const std::string closing = "Unexpected exit, no recovery method supplied...";
// 34 characters with the leading blanks, so it covers columns 12-45. The closing line has 47 and
// covers 12-58, which is why it hides the prompt completely when written over it.
const std::string prompt = "    << Press any key to proceed >>";
const std::string advice_1 = "Please either reduce your memory requirements";
const std::string advice_2 = "or install more memory, and try again.";

// A journal that can never be opened, whatever root may do to real permissions.
class unopenable_journal : public dos::file_system {
 public:
  std::unique_ptr<dos::byte_sink> create(const std::string&) override { return nullptr; }
  std::unique_ptr<dos::byte_sink> open_append(const std::string&) override {
    // Counts attempts, so a test can tell a handler that gives up after one failure from one that
    // tries again.
    ++opens;
    return nullptr;
  }
  std::unique_ptr<dos::byte_source> open_read(const std::string& path) override {
    return dos::host_files().open_read(path);
  }
  std::optional<std::int64_t> file_size(const std::string& path) override {
    return dos::host_files().file_size(path);
  }
  bool make_directory(const std::string&) override { return false; }
  int opens = 0;
};

// Each test gets a fresh folder, state and device. A test changes single members of state, such as
// files or read_time, before it calls the handler.
class notice_test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int row = 0; row < dos::screen_rows; ++row) {
      for (int column = 0; column < dos::screen_columns; ++column) {
        state.screen.put_cell(column, row, background);
      }
    }
    // The fill is not part of the notice; without this its cells would still count as changes when
    // the handler first shows the screen.
    state.screen.clear_changes();
    state.device = &device;
    state.journal = folder / "CATASTRO.TXT";
    state.read_date = march_7_1996;
    state.read_time = at_14_02_36;
  }

  std::string journal() const { return folder.read("CATASTRO.TXT"); }

  test_support::scratch_dir folder;
  handler_state state;
  // Declared after state because its initializer binds to state.screen.
  recording_device device{state.screen};
};

TEST_F(notice_test, catastro_shows_the_panel_date_message_and_closing_line) {
  draw_catastro(state, "BTRIEVE CLOSE ERROR %d ON FILE \"%s\"", 3, "galfill.dat");
  expect_cells(state.screen,
               expected_screen(0xDE, {{10, date_line},
                                      {11, "BTRIEVE CLOSE ERROR 3 ON FILE \"galfill.dat\""},
                                      {14, closing}}));
  EXPECT_EQ(state.screen.cursor_column(), 0);
  EXPECT_EQ(state.screen.cursor_row(), 23);
  EXPECT_TRUE(state.screen.cursor_visible());
  EXPECT_EQ(state.screen.cursor_start_line(), 6);
  EXPECT_EQ(state.screen.cursor_end_line(), 7);
  EXPECT_EQ(window_lines(state.screen),
            (std::vector<std::string>{date_line, "BTRIEVE CLOSE ERROR 3 ON FILE \"galfill.dat\"",
                                      "", "", closing}));
  // The device saw the finished screen last.
  ASSERT_FALSE(device.shown.empty());
  expect_cells(device.shown.back(), state.screen);
  EXPECT_EQ(device.shown.back().cursor_row(), 23);
}

TEST_F(notice_test, memory_notice_shows_advice_and_waits_for_one_key_under_its_prompt) {
  draw_memory_notice(state);
  std::vector<text_run> before_key = {{10, date_line},
                                      {11, memory_message},
                                      {12, advice_1},
                                      {13, advice_2},
                                      {14, prompt, prompt_attribute}};
  ASSERT_TRUE(device.at_key.has_value());
  expect_cells(*device.at_key, expected_screen(0x5E, before_key));
  // The prompt was on the display before the wait began.
  auto key = std::find(device.events.begin(), device.events.end(), "key");
  ASSERT_NE(key, device.events.end());
  EXPECT_EQ(std::count(device.events.begin(), device.events.end(), "key"), 1);
  // Each show event has one entry in shown, so the number of shows before the key, less one, is
  // the index of the last picture displayed before the wait.
  auto shows_before_key = std::count(device.events.begin(), key, "show");
  expect_cells(device.shown[static_cast<std::size_t>(shows_before_key - 1)], *device.at_key);

  std::vector<text_run> after_key = before_key;
  // Added after the prompt rather than in its place, as the handler writes it over the same cells.
  // Here the closing line takes the prompt's attribute, while in catastro it has the ordinary text
  // attribute.
  after_key.push_back({14, closing, prompt_attribute});
  expect_cells(state.screen, expected_screen(0x5E, after_key));
  EXPECT_EQ(state.screen.cursor_column(), 0);
  EXPECT_EQ(state.screen.cursor_row(), 23);
  EXPECT_TRUE(state.screen.cursor_visible());
}

TEST_F(notice_test, the_memory_notice_panel_does_not_blink) {
  draw_memory_notice(state);
  for (int row = 8; row <= 16; ++row) {
    for (int column = 7; column <= 73; ++column) {
      // Bit 7 of a text attribute is the blink bit. The catastro frame 0xDE is this frame's 0x5E
      // with that bit set.
      EXPECT_EQ(state.screen.at(column, row).attribute & 0x80, 0) << column << "," << row;
    }
  }
  EXPECT_EQ(state.screen.at(7, 8).attribute, 0x5E);
}

TEST_F(notice_test, a_55_character_message_fits_on_row_11) {
  const std::string message = "Run BTRIEVE /P:2048 first, before running this program!";
  // Guards the premise of the test: 55 characters leave four of the row's 59 columns free, so no
  // wrap may occur.
  ASSERT_EQ(message.size(), 55u);
  draw_catastro(state, "%s", message.c_str());
  expect_cells(state.screen,
               expected_screen(0xDE, {{10, date_line}, {11, message}, {14, closing}}));
}

// Characters that say where they stand: "<index mod 10>" under a letter per ten.
std::string numbered_message(int length) {
  std::string message;
  // Twelve characters give A123456789B1, so a lost, doubled or shifted character changes the
  // picture. The letters repeat only after 260 characters, more than the longest message used
  // here.
  for (int i = 0; i < length; ++i)
    message.push_back(static_cast<char>(i % 10 == 0 ? 'A' + (i / 10) % 26 : '0' + i % 10));
  return message;
}

TEST_F(notice_test, a_message_longer_than_59_characters_wraps_to_column_12) {
  const std::string message = numbered_message(150);
  draw_catastro(state, "BTRIEVE %s ON FILE \"%s\"", message.c_str(), "x");
  // 8 characters before the message and 12 after it make 170, which split into rows of 59, 59 and
  // 52. The wrap has to count the formatted text, not the format or its arguments.
  const std::string full = "BTRIEVE " + message + " ON FILE \"x\"";  // 170 characters
  ASSERT_EQ(full.size(), 170u);
  expect_cells(state.screen, expected_screen(0xDE, {{10, date_line},
                                                    {11, full.substr(0, 59)},
                                                    {12, full.substr(59, 59)},
                                                    {13, full.substr(118)},
                                                    {14, closing}}));
}

// The window does not scroll when it is full: rows 10 to 13 must keep their text while the
// overflow goes round on the last row.
TEST_F(notice_test, what_does_not_fit_is_written_over_row_14_from_column_12) {
  const std::string message = numbered_message(250);
  draw_catastro(state, "%s", message.c_str());
  // Rows 11-14 take 236 characters; the last 14 wrap onto row 14 again, the closing line covers
  // columns 12-58 after them, and columns 59-70 keep what row 14 held first.
  expect_cells(state.screen, expected_screen(0xDE, {{10, date_line},
                                                    {11, message.substr(0, 59)},
                                                    {12, message.substr(59, 59)},
                                                    {13, message.substr(118, 59)},
                                                    {14, message.substr(177, 59)},
                                                    {14, message.substr(236)},
                                                    {14, closing}}));
  // Row 14 first held characters 177-235. The closing line hides the first 47 of them, so the 12
  // that remain start at 177 + 47 = 224.
  EXPECT_EQ(window_lines(state.screen)[4], closing + message.substr(224, 12));
}

TEST_F(notice_test, an_unopenable_journal_shows_both_failure_lines_in_catastro) {
  unopenable_journal files;
  state.files = &files;
  draw_catastro(state, "SPR OVERSIZE: \"%s\"", "abc");
  expect_cells(state.screen, expected_screen(0xDE, {{10, date_line},
                                                    {11, "SPR OVERSIZE: \"abc\""},
                                                    {12, "(Can't open CATASTRO.TXT)"},
                                                    {13, "(Can't re-open CATASTRO.TXT)"},
                                                    {14, closing}}));
  // One attempt for each of the two lines on the screen: a failed first opening does not stop
  // catastro from trying the second.
  EXPECT_EQ(files.opens, 2);
}

TEST_F(notice_test, an_unopenable_journal_lets_the_memory_prompt_cover_the_advice) {
  unopenable_journal files;
  state.files = &files;
  draw_memory_notice(state);
  EXPECT_EQ(files.opens, 1);  // no second opening
  // The extra failure line pushes both advice lines down by one row, so the second one lands on
  // row 14, where the prompt is then written.
  std::vector<text_run> before_key = {
      {10, date_line}, {11, memory_message}, {12, "(Can't open CATASTRO.TXT)"},
      {13, advice_1},  {14, advice_2},       {14, prompt, prompt_attribute}};
  ASSERT_TRUE(device.at_key.has_value());
  expect_cells(*device.at_key, expected_screen(0x5E, before_key));
  // The advice line's last four characters stand beside the prompt while the key is awaited.
  EXPECT_EQ(dos::row_text(*device.at_key, 14, 12, 70).substr(0, 38), prompt + "ain.");
  // Column 46 is the first one right of the prompt. It keeps the text attribute, which shows that
  // the prompt recolours only the cells it writes.
  EXPECT_EQ(device.at_key->at(46, 14).attribute, text_attribute);

  std::vector<text_run> after_key = before_key;
  // With 47 characters the closing line also covers the four left-over ones, so no trace of the
  // advice remains on row 14.
  after_key.push_back({14, closing, prompt_attribute});
  expect_cells(state.screen, expected_screen(0x5E, after_key));
}

TEST_F(notice_test, a_failed_second_opening_is_reported_after_the_journal_line) {
  test_support::failing_file_system files(dos::host_files());
  // Lets the first opening through, so the journal line is written, and fails the next one. Only
  // the re-open message may then appear, on row 12 straight after the text.
  files.fail_create_at = 2;
  state.files = &files;
  draw_catastro(state, "%s", "BTRIEVE STATUS 2 ON FILE \"galfilf.dat\"");
  expect_cells(state.screen,
               expected_screen(0xDE, {{10, date_line},
                                      {11, "BTRIEVE STATUS 2 ON FILE \"galfilf.dat\""},
                                      {12, "(Can't re-open CATASTRO.TXT)"},
                                      {14, closing}}));
  // The failure of the second opening must not cost the line that was written through the first.
  EXPECT_EQ(journal(), date_line + " BTRIEVE STATUS 2 ON FILE \"galfilf.dat\"\r\n");
}

TEST_F(notice_test, the_journal_line_is_appended_after_earlier_lines_with_crlf) {
  const std::string earlier = "01-JAN-96 00:00:00 first\r\n05-FEB-96 10:20:30 second\r\n";
  folder.write("CATASTRO.TXT", earlier);
  draw_catastro(state, "BTRIEVE CLOSE ERROR %d ON FILE \"%s\"", 3, "galfill.dat");
  // The earlier text is compared as well, so truncating the file or adding a stray line end
  // between the entries would fail.
  EXPECT_EQ(journal(), earlier + date_line + " BTRIEVE CLOSE ERROR 3 ON FILE \"galfill.dat\"\r\n");
}

TEST_F(notice_test, the_memory_notice_journals_its_message) {
  folder.write("CATASTRO.TXT", "old\r\n");
  draw_memory_notice(state);
  // The message is spelled out here instead of using memory_message, so a change to the constant
  // shows up in this test.
  EXPECT_EQ(journal(), "old\r\n" + date_line + " There is not enough memory to continue.\r\n");
}

TEST_F(notice_test, a_missing_journal_is_created) {
  draw_catastro(state, "x");
  EXPECT_EQ(journal(), date_line + " x\r\n");
}

// Two seconds later at every reading.
std::uint16_t ticking_time() {
  // The count lives on between calls, which makes two readings within one notice differ. It wraps
  // at 60, so the minute never changes.
  static int seconds = 0;
  seconds += 2;
  return dos::pack_time(14, 2, seconds % 60);
}

TEST_F(notice_test, screen_and_journal_read_the_clock_separately) {
  state.read_time = ticking_time;
  draw_catastro(state, "m");
  // The stamp starts in column 12 and its date part with the blank takes 10 characters, so the
  // time stands in columns 22-29; in the journal line the same part starts at index 10.
  std::string screen_time = dos::row_text(state.screen, 10, 22, 29);
  std::string journal_line = journal();
  ASSERT_GE(journal_line.size(), 18u);
  std::string journal_time = journal_line.substr(10, 8);
  EXPECT_NE(screen_time, journal_time);
  EXPECT_EQ(screen_time.substr(0, 6), "14:02:");
  EXPECT_EQ(journal_time.substr(0, 6), "14:02:");
  // Exactly one tick lies between the two readings, the screen's first. Adding 60 before the
  // remainder covers the wrap: 58 on the screen and 00 in the journal give (0 - 58 + 60) % 60 = 2.
  EXPECT_EQ((std::stoi(journal_time.substr(6)) - std::stoi(screen_time.substr(6)) + 60) % 60, 2);
}

TEST_F(notice_test, the_panel_unfolds_in_17_steps_with_10_ms_pauses) {
  draw_catastro(state, "m");
  ASSERT_GE(device.events.size(), 34u);
  // Every step is shown before its pause, so the two kinds alternate from the first event on: show
  // at even indexes, pause at odd ones.
  for (std::size_t step = 0; step < 17; ++step) {
    EXPECT_EQ(device.events[2 * step], "show") << step;
    EXPECT_EQ(device.events[2 * step + 1], "pause 10") << step;
  }
  EXPECT_EQ(std::count(device.events.begin(), device.events.end(), "pause 10"), 17);
  // Besides the 17 pauses only shows may occur. A key wait, or a pause of another length, would
  // make the total too large.
  EXPECT_EQ(device.events.size(),
            static_cast<std::size_t>(
                std::count(device.events.begin(), device.events.end(), "show") + 17));
}

// After step k the block covers a rectangle around its centre (column 40, row 12) that has grown
// by two columns and one row a step (at most the panel's own size), showing the panel's outer
// frame on its four sides.
TEST_F(notice_test, each_step_shows_a_growing_block_with_its_corners_and_edges) {
  draw_catastro(state, "m");
  ASSERT_GE(device.shown.size(), 17u);
  for (int step = 1; step <= 17; ++step) {
    const text_screen& screen = device.shown[static_cast<std::size_t>(step - 1)];
    // w and h are half sizes counted with the centre, so the block is 2w - 1 by 2h - 1 cells. Step
    // 1 gives columns 39-41 on row 12; step 5 reaches the full height, rows 8-16; step 17 reaches
    // the full width, columns 7-73.
    int w = std::min(2 * step, 34);
    int h = std::min(step, 5);
    int left = 41 - w, right = 39 + w, top = 13 - h, bottom = 11 + h;
    for (int row = 0; row < dos::screen_rows; ++row) {
      for (int column = 0; column < dos::screen_columns; ++column) {
        const cell& c = screen.at(column, row);
        bool inside = column >= left && column <= right && row >= top && row <= bottom;
        if (!inside) {
          // This also shows that the shadow is not drawn during the unfolding: even at step 17 the
          // cells around the block are still background.
          ASSERT_EQ(c, background) << "step " << step << " cell " << column << "," << row;
          continue;
        }
        std::uint8_t want = 0;
        // The order of these tests decides the corners, which take the side character. It also
        // matters at step 1, where top and bottom are the same row and the middle cell must be the
        // bottom character.
        if (column == left || column == right) {
          want = 0xDB;
        } else if (row == bottom) {
          want = 0xDC;
        } else if (row == top) {
          want = 0xDF;
        }
        if (want != 0) {
          EXPECT_EQ(c.character, want) << "step " << step << " cell " << column << "," << row;
          EXPECT_EQ(c.attribute, 0xDE) << "step " << step << " cell " << column << "," << row;
        }
      }
    }
  }
}

TEST_F(notice_test, the_shadow_darkens_only_row_17_and_columns_74_and_75) {
  draw_catastro(state, "m");
  for (int row = 0; row < dos::screen_rows; ++row) {
    for (int column = 0; column < dos::screen_columns; ++column) {
      bool in_panel = column >= 7 && column <= 73 && row >= 8 && row <= 16;
      if (in_panel) continue;
      cell want = background;
      // Written out as a number instead of using the constant shadowed, so this check does not
      // depend on the mask computed above.
      if (in_panel_shadow(column, row)) want.attribute = 0x06;
      ASSERT_EQ(state.screen.at(column, row), want) << column << "," << row;
    }
  }
}

TEST_F(notice_test, video_mode_7_draws_into_the_monochrome_memory_with_its_cursor) {
  // Kept to prove that drawing in mode 7 leaves the colour cells alone. The fixture's fill went to
  // those cells, so the pattern has to be put down again once the mode is switched.
  text_screen colour_before = state.screen;
  state.screen.set_video_mode(dos::monochrome_mode);
  for (int row = 0; row < dos::screen_rows; ++row) {
    for (int column = 0; column < dos::screen_columns; ++column) {
      state.screen.put_cell(column, row, background);
    }
  }
  draw_catastro(state, "m");
  expect_cells(state.screen, expected_screen(0xDE, {{10, date_line}, {11, "m"}, {14, closing}}));
  EXPECT_EQ(state.screen.colour_cells(), colour_before.colour_cells());
  EXPECT_EQ(state.screen.cursor_start_line(), 11);
  EXPECT_EQ(state.screen.cursor_end_line(), 12);
}

TEST_F(notice_test, without_a_device_nothing_waits) {
  state.device = nullptr;
  draw_memory_notice(state);
  // The fixture's recorder is detached here; it must stay empty although the memory notice
  // normally waits for a key.
  EXPECT_TRUE(device.events.empty());
  EXPECT_EQ(window_lines(state.screen),
            (std::vector<std::string>{date_line, memory_message, advice_1, advice_2, closing}));
}

TEST(window_lines, drop_trailing_blanks_and_keep_empty_rows) {
  text_screen screen;
  screen.set_window(fatal_window);
  screen.move_cursor(12, 10);
  screen.write("a  \n\n  b\n");
  // Column 71 is one past the window's right edge. If the rows were read too wide, the fourth line
  // would come back with a z at its end instead of empty.
  screen.put_cell(71, 13, cell{'z', 0x07});  // outside the window
  EXPECT_EQ(window_lines(screen), (std::vector<std::string>{"a", "", "  b", "", ""}));
}

// Images whose every cell differs, so a cell in the wrong place shows.
std::vector<cell> distinct_image(int width, int height) {
  std::vector<cell> image;
  for (int i = 0; i < width * height; ++i) {
    // The character repeats after 251 cells and the attribute then goes up by one: cell 250 is
    // {250, 1} and cell 251 is {0, 2}. The largest image, 80 x 25, ends at {242, 8}, so no pair
    // occurs twice.
    image.push_back(
        cell{static_cast<std::uint8_t>(i % 251), static_cast<std::uint8_t>(i / 251 + 1)});
  }
  return image;
}

TEST(explode_block, every_image_cell_ends_at_its_place) {
  struct size_case {
    int width, height, column, row;
  };
  // The sizes cover odd and even dimensions, a single cell, the notice's own panel, a block in the
  // corner and one that fills the screen and leaves no room for a shadow.
  for (size_case c : {size_case{1, 1, 40, 12}, size_case{2, 2, 0, 0}, size_case{4, 3, 10, 5},
                      size_case{5, 4, 70, 20}, size_case{67, 9, 7, 8}, size_case{80, 25, 0, 0},
                      size_case{3, 7, 2, 1}}) {
    text_screen screen;
    std::vector<cell> image = distinct_image(c.width, c.height);
    // With no device the unfolding runs straight through to the final picture, which is all this
    // test looks at.
    explode_block(screen, nullptr, image.data(), c.width, c.height, c.column, c.row);
    for (int r = 0; r < c.height; ++r) {
      for (int col = 0; col < c.width; ++col) {
        const cell& want = image[static_cast<std::size_t>(r * c.width + col)];
        // The shadow keeps the character and darkens the attribute; it never falls on the block.
        ASSERT_EQ(screen.at(c.column + col, c.row + r), want)
            << c.width << "x" << c.height << " cell " << col << "," << r;
      }
    }
  }
}

TEST(explode_block, the_shadow_is_cut_at_the_screen_edges) {
  // Bounds are inclusive, in screen coordinates.
  struct rectangle {
    int left, right, top, bottom;
  };
  struct shadow_case {
    int column, row;
    std::vector<rectangle> darkened;
  };
  // A 4 x 3 block; its shadow is the row below from two columns in, and two columns to its right
  // from one row down, while they stay on rows up to 24 and columns up to 79.
  const shadow_case cases[] = {
      {10, 5, {{12, 13, 8, 8}, {14, 15, 6, 8}}},
      {10, 22, {{14, 15, 23, 24}}},
      {10, 21, {{12, 13, 24, 24}, {14, 15, 22, 24}}},
      {75, 5, {{77, 78, 8, 8}, {79, 79, 6, 8}}},
      {76, 5, {{78, 79, 8, 8}}},
      {76, 22, {}},
  };
  for (const shadow_case& c : cases) {
    text_screen screen;
    // An attribute with all bits set shows the whole effect of the shadow mask: 0xFF becomes 0x07,
    // and the character must survive.
    for (int row = 0; row < dos::screen_rows; ++row) {
      for (int column = 0; column < dos::screen_columns; ++column)
        screen.put_cell(column, row, cell{'s', 0xFF});
    }
    // The 12 cells are the 4 x 3 image. At 75,5 the block ends in column 78, so of the two shadow
    // columns only 79 is left; at 76,22 it touches the right and bottom edges and nothing is
    // darkened.
    std::vector<cell> image(12, cell{'b', 0x4F});
    explode_block(screen, nullptr, image.data(), 4, 3, c.column, c.row);
    for (int row = 0; row < dos::screen_rows; ++row) {
      for (int column = 0; column < dos::screen_columns; ++column) {
        bool block = column >= c.column && column < c.column + 4 && row >= c.row && row < c.row + 3;
        if (block) continue;
        bool dark = false;
        for (const rectangle& r : c.darkened) {
          dark = dark || (column >= r.left && column <= r.right && row >= r.top && row <= r.bottom);
        }
        ASSERT_EQ(screen.at(column, row),
                  (cell{'s', static_cast<std::uint8_t>(dark ? 0x07 : 0xFF)}))
            << "block at " << c.column << "," << c.row << " cell " << column << "," << row;
      }
    }
  }
}

}  // namespace
}  // namespace fatal
