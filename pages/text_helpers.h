// Small text operations shared by the page writers.
//
// spr and decode_date return texts in rings of four static buffers: a result stays valid until
// three further calls of the same operation have been made, and the fourth call after it overwrites
// it. The rings hand out their buffers in the order 1, 2, 3, 0, 1, ... Nothing is allocated.
#pragma once

#include <cstddef>
#include <string_view>

constexpr std::size_t spr_buffer_size = 120;
constexpr std::size_t date_buffer_size = 9;

// Formats like printf into the next buffer of the ring. A text of 120 characters or more does not
// fit its buffer with the NUL: the run then ends through the fatal handler with
// "SPR OVERSIZE: "<text>"" and the whole formatted text. Nothing is written past a buffer.
const char* spr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Turns the complemented date of a file record (catalog/records.h: Y, M, D groups of 3, 2, 2) into
// "MM/DD/YY", the year shown as (200 - Y) modulo 100, in the next buffer of the date ring; empty
// text when the given text is not exactly seven characters long. Each group is converted as the
// standard decimal conversion does (leading white space, a sign, digits; no digits give 0).
// Groups that give a field wider than two characters, which no host writes for a real date, are
// bounded by cutting the text after its eighth character, so the 9-byte result never overflows.
const char* decode_date(const char* text);
// The same for a text that need not end with a NUL (a record field read up to its width).
const char* decode_date(std::string_view text);
// The same into a buffer of the caller's, of date_buffer_size bytes, which is returned: no ring,
// so any thread may call it.
const char* decode_date_into(char* buffer, std::string_view text);

// Lower-cases A to Z in place (every other byte, 8-bit ones included, stays) and returns the text.
char* lower_in_place(char* text);

// True when the texts are equal once A to Z are taken as a to z; texts of different lengths never
// are.
bool equal_ignoring_case(const char* a, const char* b);
// The same for texts that need not end with a NUL (a record field read up to its width).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The rings start from their initial state again (for tests).
void reset_text_helpers();
