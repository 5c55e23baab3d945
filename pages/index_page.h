// The index page of the site: WEBSUB/LIBLIST, or standard output when that file cannot be created.
//
// The page holds the head (the LIBHEAD file or a default head), a paragraph with links to the
// master file lists and their sizes, a paragraph for each of the extra links other pages have
// added (index_page_state), a numbered list with one item per shown library (written by the
// library pages while the catalogue is walked), the credit lines and the foot (the LIBFOOT file or
// a default foot). Problems with the head, foot or master lists are logged and the run goes on.
#pragma once

#include "pages/page_run.h"

// Asks for the sizes of the ASCMFL and ZIPMFL files, found whatever the letter case of their names
// (dos/case_blind_names.h); logs "Could not stat NAME" (no line end).
void size_master_lists(page_run& run);
// Begins the page, after the pages it links have added their links and head lines.
void begin_index_page(page_run& run);
// Ends the page; failed (after "ERROR: could not write PATH") when the page file could not be
// written in full or closed.
page_status end_index_page(page_run& run);
