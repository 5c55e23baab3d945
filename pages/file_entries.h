// File entries: one entry in the open library page for every accepted file record of a shown
// library, with the file's name (linked for download when the settings and visitor keys allow it),
// the optional date, size and download columns, and the description lines, HTML-escaped.
#pragma once

#include <cstdint>

#include "pages/page_run.h"

// True when the file is to be listed: its date is neither empty nor "0000000".
bool accept_file_record(const std::uint8_t* file_record);
// Writes the entry into the open library page of run, for a record of its current library.
void write_file_entry(page_run& run, const std::uint8_t* file_record);
