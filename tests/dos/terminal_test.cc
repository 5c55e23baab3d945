/*
 * Checks how a text screen becomes escape sequences for a terminal, and how key presses are taken
 * from one. Painted output is fed to an emulated screen and judged by the cells, colours and
 * cursor that result, not by its exact bytes. The key tests need a real terminal device, so they
 * use a pseudo-terminal: what is written on the keyboard's side arrives as input on the terminal's
 * side. A wait must take one whole key, leave what follows and put the device's modes back. A
 * terminal made with -1 for both descriptors has no device.
 */
#include "dos/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/dos/ansi_screen.h"

namespace dos {
namespace {

// What the SGR numbers of a painted cell must be for an attribute: the PC's colour numbers against
// the terminal's colour names.
struct colour_case {
  std::uint8_t attribute;
  int foreground;
  int background;
  bool blink;
};

// The two sides number colours with red and blue swapped: PC colour 1, blue, is 34, and 4, red, is
// 31. Bit 3 selects the bright foregrounds from 90 up, while bit 7 means blink and not a bright
// background, so 0xF0 has background 47.
const colour_case colour_cases[] = {
    {0xDE, 93, 45, true},   // yellow on magenta, blinking
    {0x5E, 93, 45, false},  // the same without blink
    {0x4E, 93, 41, false},  // yellow on red
    {0x4F, 97, 41, false},  // bright white on red
    {0x07, 37, 40, false},  // light grey on black
    {0x00, 30, 40, false}, {0x01, 34, 40, false}, {0x02, 32, 40, false}, {0x03, 36, 40, false},
    {0x04, 31, 40, false}, {0x05, 35, 40, false}, {0x06, 33, 40, false}, {0x08, 90, 40, false},
    {0x09, 94, 40, false}, {0x0A, 92, 40, false}, {0x0B, 96, 40, false}, {0x0C, 91, 40, false},
    {0x0D, 95, 40, false}, {0x0F, 97, 40, false}, {0x10, 30, 44, false}, {0x20, 30, 42, false},
    {0x30, 30, 46, false}, {0x60, 30, 43, false}, {0x70, 30, 47, false}, {0xF0, 30, 47, true},
};

TEST(terminal_colours, attributes_become_sgr_colours_and_blink) {
  for (const colour_case& c : colour_cases) {
    // A new screen for each case keeps colours from carrying over. The "x" is needed because
    // colours show only on a cell that is written.
    qx_test::ansi_screen shown(80, 25);
    shown.feed(sgr_for_attribute(c.attribute) + "x");
    const qx_test::ansi_cell& cell = shown.at(0, 0);
    EXPECT_EQ(cell.foreground, c.foreground) << std::hex << int{c.attribute};
    EXPECT_EQ(cell.background, c.background) << std::hex << int{c.attribute};
    EXPECT_EQ(cell.blink, c.blink) << std::hex << int{c.attribute};
    EXPECT_EQ(shown.unknown(), 0);
  }
}

TEST(terminal_glyphs, block_characters_in_utf8_and_their_ascii_stand_ins) {
  EXPECT_EQ(terminal_glyph(0xDB, terminal_charset::utf8), "\u2588");
  EXPECT_EQ(terminal_glyph(0xDF, terminal_charset::utf8), "\u2580");
  EXPECT_EQ(terminal_glyph(0xDC, terminal_charset::utf8), "\u2584");
  EXPECT_EQ(terminal_glyph('A', terminal_charset::utf8), "A");
  EXPECT_EQ(terminal_glyph(0x20, terminal_charset::utf8), " ");
  // Code page 437 has e acute at 0x82. ASCII has nothing like it, so the same byte becomes "?"
  // below.
  EXPECT_EQ(terminal_glyph(0x82, terminal_charset::utf8), "\u00e9");
  EXPECT_EQ(terminal_glyph(0xDB, terminal_charset::ascii), "#");
  EXPECT_EQ(terminal_glyph(0xDF, terminal_charset::ascii), "-");
  EXPECT_EQ(terminal_glyph(0xDC, terminal_charset::ascii), "_");
  EXPECT_EQ(terminal_glyph('A', terminal_charset::ascii), "A");
  EXPECT_EQ(terminal_glyph(0x82, terminal_charset::ascii), "?");
}

// No character may reach the terminal as a control byte (which would move or recolour things) or,
// in ASCII, as an 8-bit byte; in UTF-8 every glyph is one well-formed character.
TEST(terminal_glyphs, every_character_is_one_printable_glyph) {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would never
  // end.
  for (int code = 0; code < 256; ++code) {
    std::string ascii = terminal_glyph(static_cast<std::uint8_t>(code), terminal_charset::ascii);
    ASSERT_EQ(ascii.size(), 1u) << code;
    // Where char is signed, a byte from 0x80 up would compare as negative; the cast lets the limit
    // below catch it. 0x7F is excluded because it is the control character DEL.
    EXPECT_GE(static_cast<unsigned char>(ascii[0]), 0x20) << code;
    EXPECT_LT(static_cast<unsigned char>(ascii[0]), 0x7F) << code;

    std::string utf8 = terminal_glyph(static_cast<std::uint8_t>(code), terminal_charset::utf8);
    qx_test::ansi_screen shown(80, 25);
    shown.feed(utf8);
    // One step of the cursor shows that the glyph is a single character one column wide.
    EXPECT_EQ(shown.cursor_column(), 1) << code;
    EXPECT_EQ(shown.control_bytes(), 0) << code;
    EXPECT_EQ(shown.bad_utf8(), 0) << code;
    EXPECT_EQ(shown.at(0, 0).glyph, utf8) << code;
  }
}

// A screen with a few cells written over a blank model.
text_screen sample_screen() {
  // Five cells are written, the last in the bottom right corner, and the cursor is left away from
  // them all. The paint tests below rely on these positions and on the count.
  text_screen screen;
  screen.put_cell(7, 8, cell{0xDB, 0xDE});
  screen.put_cell(8, 8, cell{0xDF, 0xDE});
  screen.put_cell(12, 10, cell{'0', 0x4F});
  screen.put_cell(13, 10, cell{'7', 0x4F});
  screen.put_cell(79, 24, cell{'z', 0x4E});
  screen.move_cursor(0, 23);
  return screen;
}

TEST(terminal_paint, paints_only_the_changed_cells_where_the_model_has_them) {
  text_screen screen = sample_screen();
  terminal shown_on(-1, -1, terminal_charset::utf8, 80, 25);
  qx_test::ansi_screen shown(80, 25);
  shown.feed(shown_on.paint(screen));
  EXPECT_EQ(shown.unknown(), 0);
  EXPECT_EQ(shown.control_bytes(), 0);
  int painted = 0;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      const qx_test::ansi_cell& got = shown.at(column, row);
      // paint leaves the model's marks standing, so they still tell which cells were due. An
      // untouched cell has an empty glyph, which a painted blank would not have.
      if (!screen.changed(column, row)) {
        EXPECT_TRUE(got.glyph.empty()) << column << "," << row;
        continue;
      }
      ++painted;
      const cell& want = screen.at(column, row);
      EXPECT_EQ(got.glyph, terminal_glyph(want.character, terminal_charset::utf8));
      // Colours are checked only for attributes listed in the table. The sample's 0xDE, 0x4F and
      // 0x4E are all there; another one would pass unchecked.
      for (const colour_case& c : colour_cases) {
        if (c.attribute != want.attribute) continue;
        EXPECT_EQ(got.foreground, c.foreground) << column << "," << row;
        EXPECT_EQ(got.background, c.background) << column << "," << row;
        EXPECT_EQ(got.blink, c.blink) << column << "," << row;
      }
    }
  }
  EXPECT_EQ(painted, 5);
  EXPECT_EQ(shown.cursor_column(), 0);
  EXPECT_EQ(shown.cursor_row(), 23);
  EXPECT_TRUE(shown.cursor_visible());
}

TEST(terminal_paint, leaves_the_colours_reset) {
  text_screen screen = sample_screen();
  terminal shown_on(-1, -1, terminal_charset::utf8, 80, 25);
  qx_test::ansi_screen shown(80, 25);
  // The added text lands at (0, 23), where paint leaves the cursor, and must appear in 39 and 49,
  // the terminal's default colours.
  shown.feed(shown_on.paint(screen) + "after");
  EXPECT_EQ(shown.at(0, 23).foreground, 39);
  EXPECT_EQ(shown.at(0, 23).background, 49);
  EXPECT_FALSE(shown.at(0, 23).blink);
}

TEST(terminal_paint, a_hidden_model_cursor_stays_hidden) {
  text_screen screen = sample_screen();
  screen.set_cursor_shape(0x20, 0);
  terminal shown_on(-1, -1, terminal_charset::utf8, 80, 25);
  qx_test::ansi_screen shown(80, 25);
  shown.feed(shown_on.paint(screen));
  EXPECT_FALSE(shown.cursor_visible());
}

TEST(terminal_paint, cells_beyond_a_smaller_terminal_are_left_out) {
  text_screen screen = sample_screen();
  // Ten columns and nine rows end at column 9 and row 8, so the two block cells on row 8 still
  // fit.
  terminal shown_on(-1, -1, terminal_charset::utf8, 10, 9);
  qx_test::ansi_screen shown(10, 9);
  shown.feed(shown_on.paint(screen));
  EXPECT_EQ(shown.writes_outside(), 0);
  EXPECT_EQ(shown.at(7, 8).glyph, "\u2588");
  EXPECT_EQ(shown.at(8, 8).glyph, "\u2580");
  // The cells at (12, 10) and (79, 24) would land on the edge cells if they were painted.
  EXPECT_TRUE(shown.at(9, 8).glyph.empty());
  EXPECT_TRUE(shown.at(9, 7).glyph.empty());
  // The model's cursor is on row 23, which this terminal lacks, so it ends up on the last row.
  EXPECT_EQ(shown.cursor_row(), 8);
}

// A pseudo-terminal pair: the program's side (the terminal) and the keyboard's side.
class pty_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other side can be opened only after grantpt and unlockpt. O_NOCTTY keeps the device from
    // becoming the test's controlling terminal, here and below.
    keyboard = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(keyboard, 0);
    ASSERT_EQ(grantpt(keyboard), 0);
    ASSERT_EQ(unlockpt(keyboard), 0);
    tty = ::open(ptsname(keyboard), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
  }
  void TearDown() override {
    if (tty >= 0) ::close(tty);
    if (keyboard >= 0) ::close(keyboard);
  }

  void type(const std::string& keys) {
    // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
    ASSERT_EQ(::write(keyboard, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // What is left to read on the terminal side, in raw mode, waiting up to a given time for the
  // first byte.
  std::string pending(int wait_milliseconds) {
    // In line mode a read would hold back keys that no newline follows, so raw mode is set for the
    // reading and the old modes are put back after it.
    termios modes{};
    ::tcgetattr(tty, &modes);
    termios raw = modes;
    cfmakeraw(&raw);
    ::tcsetattr(tty, TCSANOW, &raw);
    std::string out;
    pollfd ready{tty, POLLIN, 0};
    // Once a byte has come, 50 ms of silence ends the reading, so a burst is collected without the
    // long wait being repeated.
    while (::poll(&ready, 1, out.empty() ? wait_milliseconds : 50) > 0) {
      char c;
      if (::read(tty, &c, 1) != 1) break;
      out.push_back(c);
    }
    ::tcsetattr(tty, TCSANOW, &modes);
    return out;
  }

  // Starting at -1 lets TearDown close only what was opened when SetUp stops halfway.
  int keyboard = -1;
  int tty = -1;
};

TEST_F(pty_test, takes_one_cursor_key_whole_and_leaves_the_next_key) {
  // Cursor up arrives as the three bytes ESC [ A. Taking too few would leave "[Ax" or a part of
  // it, and taking too many would lose the "x".
  type("\x1b[Ax");
  terminal keys(tty, tty, terminal_charset::utf8, 80, 25);
  keys.wait_key();
  EXPECT_EQ(pending(500), "x");
}

TEST_F(pty_test, takes_one_function_key_and_one_utf8_character) {
  // F5 is the five bytes ESC [ 1 5 ~, and the two bytes after it are one UTF-8 character, so two
  // waits must leave just the "q".
  type("\x1b[15~\xc3\xa9q");
  terminal keys(tty, tty, terminal_charset::utf8, 80, 25);
  keys.wait_key();
  keys.wait_key();
  EXPECT_EQ(pending(500), "q");
}

TEST_F(pty_test, an_escape_key_on_its_own_is_one_key) {
  type("\x1b");
  // ESC may also begin a longer sequence, so the wait has to decide from the silence after it. If
  // that took 400 ms or more, the "y" could be swallowed as part of the same key.
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    type("y");
  });
  terminal keys(tty, tty, terminal_charset::utf8, 80, 25);
  keys.wait_key();
  // Joining first makes sure that "y" has been sent before the rest is read.
  later.join();
  EXPECT_EQ(pending(500), "y");
}

TEST_F(pty_test, a_key_typed_before_ends_the_wait_at_once_and_modes_are_restored) {
  termios before{};
  ASSERT_EQ(::tcgetattr(tty, &before), 0);
  // Line mode must be on beforehand, or finding it on afterwards would prove nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  // The key is typed before the wait changes the modes; a change that flushed waiting input would
  // lose it.
  type("k");
  // Should the typed-ahead key be lost, this one ends the wait instead, and late.
  std::thread rescue([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    type("r");
  });
  auto start = std::chrono::steady_clock::now();
  terminal keys(tty, tty, terminal_charset::utf8, 80, 25);
  keys.wait_key();
  // The time is taken before the join, which itself lasts until the rescue key is sent at 3
  // seconds.
  auto waited = std::chrono::steady_clock::now() - start;
  rescue.join();
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  termios after{};
  ASSERT_EQ(::tcgetattr(tty, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  // Only the rescue key is left, so the wait took "k" and nothing else.
  EXPECT_EQ(pending(500), "r");
}

TEST_F(pty_test, a_signal_during_the_wait_leaves_the_modes_restored) {
  termios before{};
  ASSERT_EQ(::tcgetattr(tty, &before), 0);
  // The wait runs in a process of its own because the signal is meant to end it. No key is ever
  // typed.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    terminal keys(tty, tty, terminal_charset::utf8, 80, 25);
    keys.wait_key();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    _exit(0);
  }
  // Wait until the child has put the terminal into raw mode, then end it.
  termios during{};
  // Modes belong to the device and not to a process, so the parent sees the child's change through
  // its own descriptor. It looks up to 200 times, 10 ms apart, about 2 seconds in all.
  for (int i = 0; i < 200; ++i) {
    ::tcgetattr(tty, &during);
    if (!(during.c_lflag & ICANON)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A failed EXPECT lets the test go on, so the child is still ended and waited for.
  EXPECT_FALSE(during.c_lflag & ICANON);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must be seen to die of SIGTERM itself; restoring the modes and then exiting normally
  // would fail here.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  termios after{};
  ASSERT_EQ(::tcgetattr(tty, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(pty_test, show_paints_the_changes_once) {
  text_screen screen = sample_screen();
  terminal display(tty, tty, terminal_charset::utf8, 80, 25);
  // Unlike paint, show sends the output to the device and clears the marks in the model.
  display.show(screen);
  EXPECT_FALSE(screen.changed(7, 8));
  std::string first;
  char buffer[4096];
  // The output comes out on the keyboard's side, possibly in pieces, so it is collected until 200
  // ms pass without more.
  pollfd ready{keyboard, POLLIN, 0};
  while (::poll(&ready, 1, 200) > 0) {
    ssize_t got = ::read(keyboard, buffer, sizeof buffer);
    if (got <= 0) break;
    first.append(buffer, static_cast<std::size_t>(got));
  }
  qx_test::ansi_screen shown(80, 25);
  shown.feed(first);
  EXPECT_EQ(shown.at(12, 10).glyph, "0");
  EXPECT_EQ(shown.at(13, 10).glyph, "7");
  EXPECT_EQ(shown.at(79, 24).glyph, "z");
}

TEST(terminal_keys, without_a_keyboard_the_wait_returns_at_once) {
  // With no descriptor to read from, no key could ever arrive, and a wait that blocked would never
  // end.
  terminal no_keys(-1, -1, terminal_charset::ascii, 80, 25);
  auto start = std::chrono::steady_clock::now();
  no_keys.wait_key();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(terminal_locale, the_locale_names_the_character_set) {
  struct locale_case {
    const char* lc_all;
    terminal_charset expected;
  };
  // LC_ALL overrides LC_CTYPE and LANG, so setting it alone decides the locale. It holds for the
  // whole process, hence the saved copy, which setenv cannot invalidate as it may the pointer.
  const char* saved = std::getenv("LC_ALL");
  std::string saved_value = saved ? saved : "";
  for (locale_case c :
       {locale_case{"C.UTF-8", terminal_charset::utf8}, locale_case{"C", terminal_charset::ascii},
        locale_case{"POSIX", terminal_charset::ascii}}) {
    ::setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(locale_charset(), c.expected) << c.lc_all;
  }
  // A variable that was absent is removed again, so that LANG and the other locale variables count
  // for later tests.
  if (saved) {
    ::setenv("LC_ALL", saved_value.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace dos
