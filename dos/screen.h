// The PC text screen as a plain model: 80 x 25 cells of a code page 437 character and an attribute
// byte, the video mode, the text cursor (shape and position), the output window and the attribute
// used for text.
//
// Columns and rows are counted from 0 (column 0-79, row 0-24); cell (column c, row r) is at index
// r * 80 + c of the active screen memory, which is the monochrome buffer in video mode 7 and the
// colour buffer in every other mode. Nothing here touches a real display: a screen_device shows
// the model somewhere (a terminal, or nowhere), and tests read the cells directly.
//
// Attribute byte:
//   bits 0-3  foreground colour (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
//             7 light grey, 8-15 the bright forms of 0-7: 14 yellow, 15 white)
//   bits 4-6  background colour (0-7)
//   bit 7     blink
//
// Text output in the window (write, print): a character other than "\n" is stored at the cursor in
// the text attribute and the cursor moves one column right; after the window's right column it goes
// to the window's left column on the next row. "\n" moves the cursor to the left column of the next
// row. Nothing ever scrolls: on the window's bottom row a line feed or a wrap leaves the cursor on
// that row at the left column, so the text that follows overwrites the bottom row from its left
// edge and cells further right keep what they held.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
constexpr int screen_cells = screen_columns * screen_rows;

constexpr int monochrome_mode = 7;
constexpr int colour_text_mode = 3;

constexpr std::uint8_t blink_bit = 0x80;

struct cell {
  std::uint8_t character = 0x20;
  std::uint8_t attribute = 0x07;
  friend bool operator==(const cell&, const cell&) = default;
};

// The rectangle that text output stays in, inclusive on all four sides.
struct text_window {
  int left = 0;
  int top = 0;
  int right = screen_columns - 1;
  int bottom = screen_rows - 1;
};

class text_screen {
 public:
  using memory = std::array<cell, screen_cells>;

  // Both screen memories blank (space, light grey on black), colour mode 3, the cursor at the
  // top-left cell with scan lines 6 to 7, the whole screen as window, attribute 0x07.
  text_screen();

  int video_mode() const { return video_mode_; }
  void set_video_mode(int mode) { video_mode_ = mode; }

  // The screen memory in use for the current video mode, and each of the two by name.
  memory& cells() { return video_mode_ == monochrome_mode ? monochrome_ : colour_; }
  const memory& cells() const { return video_mode_ == monochrome_mode ? monochrome_ : colour_; }
  const memory& monochrome_cells() const { return monochrome_; }
  const memory& colour_cells() const { return colour_; }

  // A cell of the active memory; columns and rows outside the screen are the caller's error and are
  // refused by put_cell and set_attribute (they do nothing), and at() clamps them.
  const cell& at(int column, int row) const;
  void put_cell(int column, int row, cell value);
  void set_attribute(int column, int row, std::uint8_t attribute);

  // Start and end scan line of the text cursor. A start line with bit 5 set hides the cursor, as on
  // the PC's video adapter.
  void set_cursor_shape(int start_line, int end_line);
  int cursor_start_line() const { return cursor_start_; }
  int cursor_end_line() const { return cursor_end_; }
  bool cursor_visible() const {
    return (cursor_start_ & 0x20) == 0 && cursor_start_ <= cursor_end_;
  }

  // Absolute screen position of the cursor (clamped to the screen).
  void move_cursor(int column, int row);
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }

  // The output window, clamped to the screen; the cursor is left where it is.
  void set_window(const text_window& window);
  const text_window& window() const { return window_; }

  std::uint8_t text_attribute() const { return text_attribute_; }
  void set_text_attribute(std::uint8_t attribute) { text_attribute_ = attribute; }

  // Text at the cursor under the window rules above. Text written while the cursor stands outside
  // the window starts at the window's top-left cell.
  void write(std::string_view text);
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprint(const char* format, std::va_list arguments);

  // Cells written (in the active memory) since a device last showed the screen, so that a display
  // repaints only what this program drew and leaves everything else as it found it.
  bool changed(int column, int row) const;
  void clear_changes() { changed_.fill(false); }

 private:
  static int index(int column, int row) { return row * screen_columns + column; }
  static bool on_screen(int column, int row);
  void put_text_character(std::uint8_t character);
  void line_feed();

  memory colour_;
  memory monochrome_;
  std::array<bool, screen_cells> changed_;
  int video_mode_ = colour_text_mode;
  int cursor_start_ = 6;
  int cursor_end_ = 7;
  int cursor_column_ = 0;
  int cursor_row_ = 0;
  text_window window_;
  std::uint8_t text_attribute_ = 0x07;
};

// Where the screen model is shown and the keyboard is read. show brings the display up to date with
// the model (the cells written since the last show, and the cursor) and clears the model's change
// marks; pause waits; wait_key blocks until one keystroke is available and takes it.
class screen_device {
 public:
  virtual ~screen_device() = default;
  virtual void show(text_screen& screen) = 0;
  virtual void pause(int milliseconds) = 0;
  virtual void wait_key() = 0;
};

// The text of one row between two columns (inclusive), characters as they are stored.
std::string row_text(const text_screen& screen, int row, int first_column, int last_column);

}  // namespace dos
