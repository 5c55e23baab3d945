// The notice as an operator sees it: fatal_demo runs in an 80 x 25 tmux pane, and the pane's
// contents (characters and colours, from capture-pane -e) and cursor are checked cell by cell.
// Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/dos/ansi_screen.h"
#include "tests/fatal/panel_table.h"
#include "tests/support/scratch_dir.h"

namespace {

// QX_BUILD_DIR must be a string literal, because it is joined to the path at compile time.
const std::string demo = QX_BUILD_DIR "/tests/fatal_demo";
const std::string closing = "Unexpected exit, no recovery method supplied...";
const std::string prompt = "    << Press any key to proceed >>";

// Returns only what the command writes to standard output. A command that cannot be started gives
// an empty string and its exit status is dropped, so callers judge success by the text.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

bool have_tmux() { return !run("command -v tmux 2>/dev/null").empty(); }

// Single quotes for the shell.
std::string quoted(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A tmux server of its own (its socket in the folder) with one 80 x 25 pane running a script.
class tmux_pane {
 public:
  tmux_pane(const test_support::scratch_dir& folder, const std::string& script) : folder_(folder) {
    // The script has to be in place before the session starts, since the pane runs it at once.
    folder.write("pane.sh", script);
    // The empty configuration keeps a user's tmux settings out. The pane starts in the folder, so
    // status and CATASTRO.TXT are created there. The script path is quoted twice: once for the
    // shell inside the pane and once for the shell that starts tmux.
    tmux("-f /dev/null new-session -d -x 80 -y 25 -s qx -c " + quoted(folder.path()) + " " +
         quoted("sh " + quoted(folder / "pane.sh")));
  }
  // Also ends the sleep that the scripts finish with, so a test does not leave a pane behind.
  ~tmux_pane() { tmux("kill-server"); }

  std::string tmux(const std::string& arguments) {
    // TMUX is removed from the environment because tmux refuses to nest a session when the tests
    // themselves are run inside one.
    return run("env -u TMUX tmux -S " + quoted(folder_ / "tmux.sock") + " " + arguments +
               " 2>/dev/null");
  }

  qx_test::ansi_screen capture() {
    qx_test::ansi_screen screen(80, 25);
    // The -e option keeps the colour sequences and -N the trailing blanks; without -N painted
    // blanks at the end of a line could be missing from the picture.
    screen.feed(tmux("capture-pane -p -e -N -t qx"));
    return screen;
  }

  // The text ends with the line feed that tmux prints, so callers compare with "0 23\n".
  std::string cursor() { return tmux("display -p -t qx '#{cursor_x} #{cursor_y}'"); }
  void keys(const std::string& names) { tmux("send-keys -t qx " + names); }

  // The exit status the script wrote, waiting up to a given time; empty when there is none yet.
  std::string status(int wait_milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_milliseconds);
    for (;;) {
      std::string text = folder_.exists("status") ? folder_.read("status") : std::string();
      // The shell creates the file before echo fills it, so the text counts only once its line
      // feed is there. The file is looked at before the deadline is tested, so a wait of 0 still
      // checks once.
      if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
      if (std::chrono::steady_clock::now() >= until) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Waits until a row shows a text from column 12.
  bool wait_for_row(int row, const std::string& text, int wait_milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_milliseconds);
    while (std::chrono::steady_clock::now() < until) {
      // The last column is inclusive: a text of 34 characters is read from columns 12 to 45.
      if (capture().text(row, 12, 11 + static_cast<int>(text.size())) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  // Refers to the fixture's folder, which outlives a pane declared inside a test body.
  const test_support::scratch_dir& folder_;
};

// Colours are the numbers of the terminal's colour sequences: 40-47 for backgrounds, 30-37 and
// 90-97 for normal and bright foregrounds.
struct look {
  int foreground, background;
  bool blink;
};

// The low four bits are the foreground, bits 4-6 the background and bit 7 the blink. The two
// colour orders differ: 0x4E has background 4, which is red in a text attribute but is 41 for the
// terminal.
look look_of(std::uint8_t attribute) {
  switch (attribute) {
    case 0xDE:
      return {93, 45, true};  // yellow on magenta, blinking
    case 0x5E:
      return {93, 45, false};  // yellow on magenta
    case 0x4E:
      return {93, 41, false};  // yellow on red
    case 0x4F:
      return {97, 41, false};  // bright white on red
    case 0x07:
      return {37, 40, false};  // light grey on black
  }
  // Only the attributes these tests use are listed; another one fails the test instead of being
  // compared with a guess.
  ADD_FAILURE() << "no look for attribute " << int{attribute};
  return {0, 0, false};
}

std::string glyph_of(std::uint8_t character, bool utf8) {
  switch (character) {
    case 0xDB:
      return utf8 ? "\u2588" : "#";
    case 0xDF:
      return utf8 ? "\u2580" : "-";
    case 0xDC:
      return utf8 ? "\u2584" : "_";
  }
  // Other characters are passed on as a single byte, which is right only for ASCII.
  return std::string(1, static_cast<char>(character));
}

void expect_cell(const qx_test::ansi_screen& screen, int column, int row, const std::string& glyph,
                 std::uint8_t attribute) {
  const qx_test::ansi_cell& got = screen.at(column, row);
  look want = look_of(attribute);
  EXPECT_EQ(got.glyph, glyph) << "cell " << column << "," << row;
  EXPECT_EQ(got.foreground, want.foreground) << "cell " << column << "," << row;
  EXPECT_EQ(got.background, want.background) << "cell " << column << "," << row;
  EXPECT_EQ(got.blink, want.blink) << "cell " << column << "," << row;
}

// Every cell of columns 7-73, rows 8-16: the panel, with the text runs of the window over it.
struct text_run {
  int row;
  std::string text;
  std::uint8_t attribute;
};

void expect_panel(const qx_test::ansi_screen& screen, std::uint8_t frame, bool utf8,
                  const std::vector<text_run>& runs) {
  for (int row = 8; row <= 16; ++row) {
    for (int column = 7; column <= 73; ++column) {
      dos::cell want = qx_test::panel_cell(column - 7, row - 8, frame);
      std::string glyph = glyph_of(want.character, utf8);
      // A run replaces both glyph and attribute, and the last matching run wins. Its characters
      // skip glyph_of, so the text of a run has to be plain ASCII.
      for (const text_run& run : runs) {
        int at = column - 12;
        if (run.row == row && at >= 0 && at < static_cast<int>(run.text.size())) {
          glyph = std::string(1, run.text[static_cast<std::size_t>(at)]);
          want.attribute = run.attribute;
        }
      }
      expect_cell(screen, column, row, glyph, want.attribute);
    }
  }
}

// Row 17, columns 9-73, and columns 74-75 of rows 9-17 are blanks in light grey on black.
void expect_shadow(const qx_test::ansi_screen& screen) {
  // The shadow keeps the characters under it, and these are blanks because the tests write their
  // console output only to the top rows.
  for (int column = 9; column <= 73; ++column) expect_cell(screen, column, 17, " ", 0x07);
  for (int row = 9; row <= 17; ++row) {
    expect_cell(screen, 74, row, " ", 0x07);
    expect_cell(screen, 75, row, " ", 0x07);
  }
}

// Cells around the notice keep the terminal's own colours: nothing was painted there.
void expect_untouched_around(const qx_test::ansi_screen& screen) {
  auto expect_default = [&](int column, int row) {
    const qx_test::ansi_cell& c = screen.at(column, row);
    // 39 and 49 stand for the terminal's default colours. A cell painted light grey on black would
    // report 37 and 40, so a painted blank is told from an untouched one.
    EXPECT_EQ(c.foreground, 39) << "cell " << column << "," << row;
    EXPECT_EQ(c.background, 49) << "cell " << column << "," << row;
  };
  for (int column = 0; column < 80; ++column) {
    expect_default(column, 7);
    expect_default(column, 18);
  }
  for (int row = 8; row <= 17; ++row) {
    for (int column = 0; column <= 6; ++column) expect_default(column, row);
    for (int column = 76; column < 80; ++column) expect_default(column, row);
  }
  // The shadow begins at column 9, so these two cells below the panel's left end must stay
  // unpainted.
  expect_default(7, 17);
  expect_default(8, 17);
}

bool is_stamp(const std::string& text) {
  // 9 stands for any digit and A for any capital letter; the other characters must match as they
  // are. 07-MAR-96 14:02:36 fits.
  const std::string shape = "99-AAA-99 99:99:99";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == '9'   ? text[i] >= '0' && text[i] <= '9'
              : shape[i] == 'A' ? text[i] >= 'A' && text[i] <= 'Z'
                                : text[i] == shape[i];
    if (!ok) return false;
  }
  // Index 17 is the last digit of the seconds, which is even because the packed DOS time has a
  // resolution of two seconds.
  return (text[17] - '0') % 2 == 0;
}

class terminal_check : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test body from running, so a missing tool or
    // program is reported once instead of as a screen full of wrong cells.
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct stat info;
    ASSERT_EQ(stat(demo.c_str(), &info), 0) << demo << " is not built";
  }
  test_support::scratch_dir folder;
};

TEST_F(terminal_check, catastro_paints_the_notice_over_the_console_output) {
  const std::string message = "BTRIEVE KEY NOT FOUND ON FILE \"galfilf.dat\"";
  // The script stores the exit status once the program has ended, and the sleep then keeps the
  // pane open: without it the session would close before the screen could be captured.
  tmux_pane pane(folder,
                 "printf 'before-1\\nbefore-2\\n'\n"
                 "LC_ALL=C.UTF-8 " +
                     quoted(demo) + " --console 'console line' catastro " + quoted(message) +
                     "\necho $? > status\nsleep 60\n");
  ASSERT_EQ(pane.status(10000), "90");
  qx_test::ansi_screen screen = pane.capture();
  EXPECT_EQ(screen.unknown(), 0);
  // The lines printed before the notice must still be there, which shows that it is painted over
  // the screen without clearing it.
  EXPECT_EQ(screen.text(0, 0, 7), "before-1");
  EXPECT_EQ(screen.text(1, 0, 7), "before-2");
  EXPECT_EQ(screen.text(2, 0, 11), "console line");

  std::string stamp = screen.text(10, 12, 29);
  EXPECT_TRUE(is_stamp(stamp)) << stamp;
  // The clock is the real one, so the stamp is read from the screen and checked for its shape
  // first; using it as the expected text then checks the colours of its cells.
  expect_panel(screen, 0xDE, true, {{10, stamp, 0x4F}, {11, message, 0x4F}, {14, closing, 0x4F}});
  expect_shadow(screen);
  expect_untouched_around(screen);
  EXPECT_EQ(pane.cursor(), "0 23\n");

  std::string journal = folder.read("CATASTRO.TXT");
  // The 18 characters of the stamp are skipped, since the journal reads the clock on its own and
  // may differ from the screen. The minimum keeps substr from throwing when the journal is missing
  // or short, so the comparison fails normally.
  EXPECT_EQ(journal.substr(std::min<std::size_t>(journal.size(), 18)), " " + message + "\r\n");
}

TEST_F(terminal_check, memory_notice_waits_for_one_key_under_its_prompt) {
  tmux_pane pane(folder,
                 "LC_ALL=C.UTF-8 " + quoted(demo) + " memory\necho $? > status\nsleep 60\n");
  ASSERT_TRUE(pane.wait_for_row(14, prompt, 10000));
  // Leaves time for a program that does not wait to end and write its status; an empty status
  // after that means it is still waiting for the key.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pane.status(0), "") << "ended without a key";
  qx_test::ansi_screen waiting = pane.capture();
  std::string stamp = waiting.text(10, 12, 29);
  EXPECT_TRUE(is_stamp(stamp)) << stamp;
  expect_panel(waiting, 0x5E, true,
               {{10, stamp, 0x4F},
                {11, "There is not enough memory to continue.", 0x4F},
                {12, "Please either reduce your memory requirements", 0x4F},
                {13, "or install more memory, and try again.", 0x4F},
                {14, prompt, 0x4E}});

  pane.keys("Up");  // a cursor key, several bytes, is one key
  ASSERT_EQ(pane.status(10000), "90");
  qx_test::ansi_screen done = pane.capture();
  // The stamp from the first capture is expected again: after the key only row 14 changes, and the
  // closing line keeps the prompt's colours.
  expect_panel(done, 0x5E, true,
               {{10, stamp, 0x4F},
                {11, "There is not enough memory to continue.", 0x4F},
                {12, "Please either reduce your memory requirements", 0x4F},
                {13, "or install more memory, and try again.", 0x4F},
                {14, closing, 0x4E}});
  expect_shadow(done);
  EXPECT_EQ(pane.cursor(), "0 23\n");
}

TEST_F(terminal_check, a_key_typed_before_the_memory_notice_ends_its_wait) {
  tmux_pane pane(folder, "LC_ALL=C.UTF-8 " + quoted(demo) +
                             " --sleep-ms 1500 memory\necho $? > status\nsleep 60\n");
  // The key goes in well within the program's sleep of 1500 ms, before the handler is entered. No
  // other key is sent, so the program can end only if the wait accepts this one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pane.keys("x");
  EXPECT_EQ(pane.status(10000), "90");
}

TEST_F(terminal_check, without_utf8_the_blocks_are_ascii_stand_ins) {
  // LC_ALL=C selects a locale without UTF-8. The colours and positions must stay the same; only
  // the three block characters change.
  tmux_pane pane(folder, "LC_ALL=C LANG=C " + quoted(demo) +
                             " catastro 'SPR OVERSIZE: \"x\"'\necho $? > status\nsleep 60\n");
  ASSERT_EQ(pane.status(10000), "90");
  qx_test::ansi_screen screen = pane.capture();
  std::string stamp = screen.text(10, 12, 29);
  expect_panel(screen, 0xDE, false,
               {{10, stamp, 0x4F}, {11, "SPR OVERSIZE: \"x\"", 0x4F}, {14, closing, 0x4F}});
  EXPECT_EQ(pane.cursor(), "0 23\n");
}

TEST_F(terminal_check, qx_www_without_its_catalogue_shows_the_open_message) {
  const std::string program = QX_BUILD_DIR "/qx_www";
  const std::string message = "BTRIEVE OPEN ERROR 12 ON FILE \"galfilf.dat\"";
  // The folder gets a configuration but no galfilf.dat, so the program starts up and then fails at
  // opening that file.
  folder.write("qx_www.cfg", "WEBSUB=.\r\n");
  tmux_pane pane(folder, "cd " + quoted(folder.path()) + "\nLC_ALL=C.UTF-8 " + quoted(program) +
                             "\necho $? > status\nsleep 60\n");
  ASSERT_EQ(pane.status(10000), "90");
  qx_test::ansi_screen screen = pane.capture();
  // The program's own first line of output is still on the top row, so the notice works over real
  // console output as it does in the demo.
  EXPECT_EQ(screen.text(0, 0, 35), "Opening QX_WWW.LOG for write access.");
  std::string stamp = screen.text(10, 12, 29);
  EXPECT_TRUE(is_stamp(stamp)) << stamp;
  expect_panel(screen, 0xDE, true, {{10, stamp, 0x4F}, {11, message, 0x4F}, {14, closing, 0x4F}});
  expect_shadow(screen);
  EXPECT_EQ(pane.cursor(), "0 23\n");
}

}  // namespace
