/*
 * Keeps the text screen in memory and turns strings into cells. Printed text is formatted by
 * vprint, split into characters and line feeds by write, and stored through put_cell, which also
 * marks the position as changed for a later repaint. The cursor, window and text attribute persist
 * between calls, so each output continues where the last one ended. Positions are clamped or
 * refused before they become an array index.
 */
#include "dos/screen.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace dos {

text_screen::text_screen() {
  colour_.fill(cell{});
  monochrome_.fill(cell{});
  changed_.fill(false);
}

bool text_screen::on_screen(int column, int row) {
  return column >= 0 && column < screen_columns && row >= 0 && row < screen_rows;
}

const cell& text_screen::at(int column, int row) const {
  column = std::clamp(column, 0, screen_columns - 1);
  row = std::clamp(row, 0, screen_rows - 1);
  return cells()[static_cast<std::size_t>(index(column, row))];
}

void text_screen::put_cell(int column, int row, cell value) {
  if (!on_screen(column, row)) return;
  auto i = static_cast<std::size_t>(index(column, row));
  cells()[i] = value;
  // Marked even when the value is the same as before. The marks record positions only, with one
  // set for both screen memories.
  changed_[i] = true;
}

void text_screen::set_attribute(int column, int row, std::uint8_t attribute) {
  if (!on_screen(column, row)) return;
  auto i = static_cast<std::size_t>(index(column, row));
  cells()[i].attribute = attribute;
  changed_[i] = true;
}

bool text_screen::changed(int column, int row) const {
  if (!on_screen(column, row)) return false;
  return changed_[static_cast<std::size_t>(index(column, row))];
}

void text_screen::set_cursor_shape(int start_line, int end_line) {
  cursor_start_ = start_line;
  cursor_end_ = end_line;
}

void text_screen::move_cursor(int column, int row) {
  cursor_column_ = std::clamp(column, 0, screen_columns - 1);
  cursor_row_ = std::clamp(row, 0, screen_rows - 1);
}

void text_screen::set_window(const text_window& window) {
  text_window w;
  w.left = std::clamp(window.left, 0, screen_columns - 1);
  // The lower bound is the already clamped left edge, so the window keeps at least one column:
  // left 90 and right 10 both become 79.
  w.right = std::clamp(window.right, w.left, screen_columns - 1);
  w.top = std::clamp(window.top, 0, screen_rows - 1);
  w.bottom = std::clamp(window.bottom, w.top, screen_rows - 1);
  window_ = w;
}

void text_screen::line_feed() {
  cursor_column_ = window_.left;
  // No scrolling: the bottom row is written over from its left edge.
  if (cursor_row_ < window_.bottom) ++cursor_row_;
}

void text_screen::put_text_character(std::uint8_t character) {
  put_cell(cursor_column_, cursor_row_, cell{character, text_attribute_});
  // The wrap happens as soon as the right column is filled. In the full window, 80 characters from
  // column 0 of row 3 leave the cursor on row 4, and a following "\n" moves it to row 5.
  if (cursor_column_ < window_.right) {
    ++cursor_column_;
  } else {
    line_feed();
  }
}

void text_screen::write(std::string_view text) {
  bool inside = cursor_column_ >= window_.left && cursor_column_ <= window_.right &&
                cursor_row_ >= window_.top && cursor_row_ <= window_.bottom;
  // Empty text leaves even an outside cursor where it is.
  if (!inside && !text.empty()) move_cursor(window_.left, window_.top);
  for (char c : text) {
    if (c == '\n') {
      line_feed();
    } else {
      // Other control characters, such as a tab, are stored as cells and have no movement of their
      // own.
      put_text_character(static_cast<std::uint8_t>(c));
    }
  }
}

void text_screen::print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  vprint(format, arguments);
  va_end(arguments);
}

void text_screen::vprint(const char* format, std::va_list arguments) {
  char small[512];
  std::va_list copy;
  // The first formatting pass uses up arguments, so the copy for a second pass has to be taken
  // before it.
  va_copy(copy, arguments);
  int length = std::vsnprintf(small, sizeof small, format, arguments);
  // The length leaves out the terminating zero: 511 characters fit in the buffer, while 512 need
  // the second pass. A negative length is a formatting error and writes nothing.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(length)));
  } else if (length >= 0) {
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, copy);
    write(std::string_view(large.data(), static_cast<std::size_t>(length)));
  }
  va_end(copy);
}

std::string row_text(const text_screen& screen, int row, int first_column, int last_column) {
  std::string text;
  // Checked here because at() would clamp the row and return the text of an edge row instead.
  if (row < 0 || row >= screen_rows) return text;
  first_column = std::max(first_column, 0);
  last_column = std::min(last_column, screen_columns - 1);
  // A first column beyond the last gives an empty string.
  for (int column = first_column; column <= last_column; ++column) {
    text.push_back(static_cast<char>(screen.at(column, row).character));
  }
  return text;
}

}  // namespace dos
