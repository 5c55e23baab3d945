// A small interpreter of the terminal output the programs write (and of what tmux's capture-pane
// -e gives back): cursor positioning, SGR colours and blink, cursor visibility, line feeds, and
// UTF-8 text, collected into a grid of cells that tests compare against what they expect.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qx_test {

struct ansi_cell {
  std::string glyph;    // empty: never written
  int foreground = 39;  // SGR number: 30-37, 90-97, 39 the terminal's default
  int background = 49;  // SGR number: 40-47, 100-107, 49 the terminal's default
  bool blink = false;
};

// Position, colours and blink carry over from one feed to the next, but an escape sequence or
// UTF-8 character must lie whole within one call, as no partial input is kept. Whatever cannot be
// interpreted or placed is counted, so a test can require the counters to be 0.
class ansi_screen {
 public:
  ansi_screen(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  // Interprets bytes; unknown escape sequences are counted in unknown().
  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        i = escape_sequence(bytes, i);
      } else if (c == '\n') {
        // A line feed also returns to column 0. On the last row the cursor stays there and nothing
        // scrolls.
        column_ = 0;
        if (row_ < rows_ - 1) ++row_;
        ++i;
      } else if (c == '\r') {
        column_ = 0;
        ++i;
      } else if (c < 0x20 || c == 0x7F) {
        ++control_bytes_;
        ++i;
      } else {
        // The lead byte gives the length, so 0xE2 takes three bytes, and each character fills one
        // cell. A continuation byte in lead position is counted as bad but still takes a cell.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (c >= 0x80 && c < 0xC0) ++bad_utf8_;
        put(std::string(bytes.substr(i, length)));
        i += length;
      }
    }
  }

  // There is no range check: column and row count from 0 and must lie within the grid.
  const ansi_cell& at(int column, int row) const {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  // The glyphs of a row between two columns, unwritten cells as spaces.
  std::string text(int row, int first, int last) const {
    std::string out;
    for (int column = first; column <= last; ++column) {
      const std::string& glyph = at(column, row).glyph;
      out += glyph.empty() ? " " : glyph;
    }
    return out;
  }
  int cursor_column() const { return column_; }
  int cursor_row() const { return row_; }
  bool cursor_visible() const { return cursor_visible_; }
  int unknown() const { return unknown_; }
  int control_bytes() const { return control_bytes_; }
  int bad_utf8() const { return bad_utf8_; }
  int writes_outside() const { return outside_; }

 private:
  void put(std::string glyph) {
    // Lines do not wrap. After a glyph in the last column, column_ equals columns_, and further
    // glyphs are counted and dropped until the cursor is moved.
    if (column_ >= columns_ || row_ >= rows_) {
      ++outside_;
      return;
    }
    ansi_cell& cell = cells_[static_cast<std::size_t>(row_ * columns_ + column_)];
    cell.glyph = std::move(glyph);
    cell.foreground = foreground_;
    cell.background = background_;
    cell.blink = blink_;
    ++column_;
  }

  void sgr(const std::vector<int>& parameters) {
    if (parameters.empty()) {
      reset();
      return;
    }
    // Parameters apply from left to right, so 0;5;31 resets, then sets blink, then foreground 31.
    for (int p : parameters) {
      if (p == 0) {
        reset();
      } else if (p == 5) {
        blink_ = true;
      } else if (p == 25) {
        blink_ = false;
      } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) {
        foreground_ = p;
      } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107) || p == 49) {
        background_ = p;
      } else {
        ++unknown_;
      }
    }
  }

  void reset() {
    foreground_ = 39;
    background_ = 49;
    blink_ = false;
  }

  // Takes the index of the ESC byte and returns that of the first byte not consumed. If no '['
  // follows, only the ESC is consumed, and feed treats the next byte as ordinary input.
  std::size_t escape_sequence(std::string_view bytes, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= bytes.size() || bytes[i] != '[') {
      ++unknown_;
      return i;
    }
    ++i;
    bool private_mode = i < bytes.size() && bytes[i] == '?';
    if (private_mode) ++i;
    std::vector<int> parameters;
    // -1 means that no digit has been seen, which keeps an omitted parameter apart from a written
    // 0. For ";5H" the semicolon stores 0 and the final byte stores 5, giving row 1, column 5.
    int value = -1;
    while (i < bytes.size()) {
      char c = bytes[i++];
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else if (c == ';') {
        parameters.push_back(value < 0 ? 0 : value);
        value = -1;
      } else {
        if (value >= 0) parameters.push_back(value);
        final_byte(c, private_mode, parameters);
        return i;
      }
    }
    // The input ended before a final byte, so the sequence has no effect apart from this count.
    ++unknown_;
    return i;
  }

  void final_byte(char c, bool private_mode, const std::vector<int>& parameters) {
    if (private_mode) {
      if (parameters.size() == 1 && parameters[0] == 25 && (c == 'h' || c == 'l')) {
        cursor_visible_ = c == 'h';
      } else {
        ++unknown_;
      }
    } else if (c == 'm') {
      sgr(parameters);
    } else if (c == 'H') {
      // Positions are sent counting from 1, with 0 or an omitted value meaning 1, and are kept
      // counting from 0. Large values stop at the edge: 99;200 on an 80 by 25 grid gives row 24,
      // column 79.
      int row = parameters.size() > 0 && parameters[0] > 0 ? parameters[0] : 1;
      int column = parameters.size() > 1 && parameters[1] > 0 ? parameters[1] : 1;
      row_ = std::min(row, rows_) - 1;
      column_ = std::min(column, columns_) - 1;
    } else {
      ++unknown_;
    }
  }

  int columns_;
  int rows_;
  std::vector<ansi_cell> cells_;
  int column_ = 0;
  int row_ = 0;
  bool cursor_visible_ = true;
  int foreground_ = 39;
  int background_ = 49;
  bool blink_ = false;
  int unknown_ = 0;
  int control_bytes_ = 0;
  int bad_utf8_ = 0;
  int outside_ = 0;
};

}  // namespace qx_test
