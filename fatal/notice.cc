/*
 * Draws a framed error notice into a text screen model and appends the same message to a journal
 * file. Both notices go through fatal_report, which unfolds the panel, writes the date, time and
 * message over it, and then does the journal; they differ in the blink, the second journal open
 * and the wait for a key. All of it works on the caller's handler_state, and without a device only
 * the model changes. Model changes reach the device only through show, so each stage ends with
 * one.
 */
#include "fatal/notice.h"

#include <algorithm>
#include <memory>

#include "dos/text_file.h"

namespace fatal {
namespace {

constexpr std::uint8_t full_block = 0xDB;
constexpr std::uint8_t upper_half = 0xDF;
constexpr std::uint8_t lower_half = 0xDC;
constexpr std::uint8_t blank = 0x20;

// Bit 7 is the blink, bits 4-6 the background and bits 0-3 the foreground, so 0xDE is blink, 5 and
// 14.
constexpr std::uint8_t frame_attribute = 0xDE;  // yellow on magenta, blinking
constexpr std::uint8_t inner_attribute = 0x4E;  // yellow on red

// Scan lines of the normal text cursor.
void normal_cursor(dos::text_screen& screen) {
  if (screen.video_mode() == dos::monochrome_mode) {
    screen.set_cursor_shape(11, 12);
  } else {
    screen.set_cursor_shape(6, 7);
  }
}

void show(handler_state& state) {
  if (state.device != nullptr) state.device->show(state.screen);
}

// Declared separately because GCC takes an attribute after the parameter list on a declaration,
// not on a definition.
void report(handler_state& state, bool blink, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void report(handler_state& state, bool blink, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  fatal_report(state, blink, format, arguments);
  va_end(arguments);
}

// Where the command interpreter goes on after the process, below the notice.
void leave_cursor(handler_state& state) {
  // Both notices write the closing line just before this, so the show here is also what brings
  // that line to the device.
  state.screen.move_cursor(0, 23);
  show(state);
}

}  // namespace

panel_image fatal_panel() {
  panel_image image;
  for (int row = 0; row < panel_height; ++row) {
    for (int column = 0; column < panel_width; ++column) {
      dos::cell c{blank, frame_attribute};
      bool outer = column == 0 || column == panel_width - 1;
      bool gap = column == 1 || column == panel_width - 2;
      bool inner_side = column == 2 || column == panel_width - 3;
      // The order of the tests settles the corners and crossings: the outer columns win over the
      // top and bottom rows, and those win over the gap, so column 1 is an upper half block in row
      // 0 but blank in row 1.
      if (outer) {
        c = {full_block, frame_attribute};
      } else if (row == 0) {
        c = {upper_half, frame_attribute};
      } else if (row == panel_height - 1) {
        c = {lower_half, frame_attribute};
      } else if (gap) {
        c = {blank, frame_attribute};
      } else if (inner_side) {
        c = {full_block, inner_attribute};
      } else if (row == 1) {
        c = {upper_half, inner_attribute};
      } else if (row == panel_height - 2) {
        c = {lower_half, inner_attribute};
      } else {
        c = {blank, text_attribute};
      }
      image[static_cast<std::size_t>(row * panel_width + column)] = c;
    }
  }
  return image;
}

// Each step draws four corner pieces of the image, w x h cells each, around the centre. For the 67
// x 9 panel at (7, 8) the halves are 34 and 5 and the centre is (40, 12); the first step covers
// columns 39-41 of row 12, the last columns 7-73 of rows 8-16.
void explode_block(dos::text_screen& screen, dos::screen_device* device, const dos::cell* image,
                   int width, int height, int column, int row) {
  if (width <= 0 || height <= 0) return;
  const int half_width = (width + 1) / 2;
  const int half_height = (height + 1) / 2;
  const int centre_column = column + width / 2;
  const int centre_row = row + height / 2;
  const int odd_width = width % 2;
  const int odd_height = height % 2;
  auto copy_run = [&](int image_row, int image_column, int count, int to_column, int to_row) {
    for (int i = 0; i < count; ++i) {
      screen.put_cell(to_column + i, to_row, image[image_row * width + image_column + i]);
    }
  };
  int w = 0;
  int h = 0;
  while (w != half_width || h != half_height) {
    // The caps make both sizes land exactly on their halves, which the loop's test for inequality
    // needs. The panel takes 17 steps; its height is complete after 5 and waits for the width.
    w = std::min(w + 2, half_width);
    h = std::min(h + 1, half_height);
    for (int j = 0; j < h; ++j) {
      // With an odd size the two halves overlap by one row or column, which odd_height and
      // odd_width make up for: at full size the panel's upper pieces fill rows 8-12 and the lower
      // ones rows 12-16.
      int upper = centre_row - h + odd_height + j;
      int lower = centre_row + j;
      copy_run(j, 0, w, centre_column - w + odd_width, upper);
      copy_run(j, width - w, w, centre_column, upper);
      copy_run(height - h + j, 0, w, centre_column - w + odd_width, lower);
      copy_run(height - h + j, width - w, w, centre_column, lower);
    }
    if (device != nullptr) {
      device->show(screen);
      device->pause(unfold_pause);
    }
  }

  // The mask drops blink, background and brightness, so 0x1F becomes 0x07. For the panel the
  // shadow is row 17 from column 9 to 73, and columns 74-75 of rows 9-17, as far as the screen has
  // those columns.
  auto darken = [&](int c, int r) { screen.set_attribute(c, r, screen.at(c, r).attribute & 0x07); };
  const int bottom = row + height - 1;
  const int right = column + width - 1;
  if (bottom <= dos::screen_rows - 2) {
    for (int c = column + 2; c <= right; ++c) darken(c, bottom + 1);
  }
  if (right <= dos::screen_columns - 2) {
    for (int r = row + 1; r <= bottom + 1; ++r) {
      darken(right + 1, r);
      if (right <= dos::screen_columns - 3) darken(right + 2, r);
    }
  }
  // The shadow is made after the last step's show, so it needs one of its own.
  if (device != nullptr) device->show(screen);
}

void fatal_report(handler_state& state, bool blink, const char* format, std::va_list arguments) {
  dos::text_screen& screen = state.screen;
  if (!blink) {
    // This changes the state's own panel, so a later report on the same state would not blink
    // either.
    for (dos::cell& c : state.panel) c.attribute &= static_cast<std::uint8_t>(~dos::blink_bit);
  }
  explode_block(screen, state.device, state.panel.data(), panel_width, panel_height, panel_column,
                panel_row);

  // Text can go in only now, because the unfolding panel overwrites the cells of the window.
  screen.set_window(fatal_window);
  screen.move_cursor(fatal_window.left, fatal_window.top);
  screen.set_text_attribute(text_attribute);
  screen.print("%s %s\n", dos::date_text(state.read_date()), dos::time_text(state.read_time()));
  std::va_list for_journal;
  // Copied before the screen uses the arguments up, since the journal formats the same message a
  // second time.
  va_copy(for_journal, arguments);
  screen.vprint(format, arguments);
  screen.write("\n");

  // Write and close failures of the journal are not looked at: there is nothing left to tell.
  std::unique_ptr<dos::text_writer> journal = dos::append_text_file(*state.files, state.journal);
  // Both branches set journalled. An exception before that leaves it false, which tells
  // fatal/catastro.cc to write the line by its own means.
  if (!journal) {
    state.journalled = true;
    screen.write("(Can't open CATASTRO.TXT)\n");
  } else {
    journal->print("%s %s ", dos::date_text(state.read_date()), dos::time_text(state.read_time()));
    journal->vprint(format, for_journal);
    journal->put("\n");
    journal->close();
    state.journalled = true;
  }
  va_end(for_journal);
  // The first show since the panel unfolded: the message becomes visible only when the journal has
  // been dealt with.
  show(state);
}

void vdraw_catastro(handler_state& state, const char* format, std::va_list arguments) {
  normal_cursor(state.screen);
  fatal_report(state, /*blink=*/true, format, arguments);
  // Opened once more and closed unwritten: a journal that took the line but cannot be opened
  // again is reported too.
  std::unique_ptr<dos::text_writer> again = dos::append_text_file(*state.files, state.journal);
  if (!again) {
    state.screen.write("(Can't re-open CATASTRO.TXT)\n");
  } else {
    again->close();
  }
  // The two leading line feeds leave a gap: with a message of one row and no journal trouble, the
  // date is on row 10, the message on row 11 and this text on row 14, the window's last.
  state.screen.write(closing_line);
  leave_cursor(state);
}

void draw_catastro(handler_state& state, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  vdraw_catastro(state, format, arguments);
  va_end(arguments);
}

void draw_memory_notice(handler_state& state) {
  dos::text_screen& screen = state.screen;
  normal_cursor(screen);
  report(state, /*blink=*/false, "%s", memory_message);
  screen.write(memory_advice);
  // Stays in force after the key, so the closing line is yellow here but bright white in the other
  // notice.
  screen.set_text_attribute(prompt_attribute);
  screen.write("    << Press any key to proceed >>");
  // The advice and the prompt were written after fatal_report's show, so they must be shown before
  // the wait.
  show(state);
  if (state.device != nullptr) state.device->wait_key();
  screen.write(closing_line);
  leave_cursor(state);
}

std::vector<std::string> window_lines(const dos::text_screen& screen) {
  std::vector<std::string> lines;
  for (int row = fatal_window.top; row <= fatal_window.bottom; ++row) {
    std::string line = dos::row_text(screen, row, fatal_window.left, fatal_window.right);
    // In a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
    // is erased and an empty string is kept for that row.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace fatal
