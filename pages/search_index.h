// The search page, WEBSUB/find-files.htm, and its index under WEBSUB/find-files/.
//
// With SEARCH=YES every file entry the library pages finally hold is numbered in the walk's order
// and indexed by its words (search_words.h): the words of its name, its description lines as the
// page shows them and its library's name. A library whose page is written again later in the walk
// is indexed as that last page shows it. The page finds entries by the beginnings of their words,
// every word a visitor types having to match, and loads only the parts of the index a query needs.
//
// The index is a set of scripts, each calling qx_find_part(NAME, DATA) with plain ASCII data
// (every text escaped for the script context, code page 437 turned into \u escapes), so that the
// page loads them with <script> elements, from disk as well as from any web server:
//
//   index.js      {n: entries, b: entries per block, w: [the first word of each word part],
//                  s: [[PREFIX, LEAST, COUNT, CHUNKS, "ID"], ...], d: [[FIRST, END], ...]}
//   w<I>.js       [WORD, LIST, WORD, LIST, ...]: words in byte order with their entries
//   u<ID>-<K>.js  {n: COUNT, p: LIST}: the K-th chunk of the entries of a busy prefix
//   e<B>.js       [[[LIBRARY, HREF, FILES], ...], [LIB, NAME, FILE, COLUMNS, LINE, ...], ...]:
//                 block B, the entries numbered B * b to B * b + b - 1. LIB indexes the block's
//                 libraries: the name, the link to its page and the start of its files' links.
//                 FILE is 0 when the name is not linked, 1 when its link is FILES and the name
//                 with A to Z in lower case, else the part of the link after FILES; the links ask
//                 for what the library page's links ask for (link_target.h, as addresses).
//                 COLUMNS are the name line's columns as the page shows them.
//
// Words are grouped by their beginnings. The words that begin alike and fit one part together lie
// in one word part; a beginning shared by more than fits is "busy": the entries of all its words
// are stored once, in ascending order, in chunks that fit a part, and the page reads its count
// from index.js and loads its chunks one by one as it needs more; the ID of a busy beginning is its
// first character and a number, so that the words of each first character can be built apart. A
// busy beginning stands for every beginning from LEAST characters up to PREFIX when they all begin
// the same words. A LIST
// is ascending entry numbers, the first as it is and each further one as its distance from the
// one before less one, each number in base 32 digits, most significant first: "wxyzA...Z-_" for
// digits followed by more, "0-9a-v" for the last digit.
//
// The entries FIRST to END - 1 of d are those of a library page that was written again later in
// the walk: no word finds them (the page does not need d; it tells a reader of the index which of
// the blocks' entries are live).
//
// While the walk goes on, the blocks are written and their words gathered on threads of their own
// (search_workers.h); at the end the words of each first character are built into parts on every
// processor. A part an earlier run left in the folder that this index does not have is removed
// ("ERROR: could not remove PATH" and exit code 1 when it cannot be); nothing else there is
// touched.
//
// The page itself holds a field for the query, the results in a <PRE> block as the library pages
// show entries (each after its library's link), and the script that reads the index; without
// scripts it links the master list, or the index page where no master list is set.
#pragma once

#include <cstdint>
#include <string>

#include "pages/file_entries.h"
#include "pages/page_run.h"

constexpr const char search_page_name[] = "find-files.htm";
constexpr const char search_folder_name[] = "find-files";

// Starts the run's search index: decides from the settings whether the page and its index are
// written (a LIBLIST or LIBSUB that names either keeps them from being written, which is logged)
// and adds the page's link to the index page ("Find a file in every library by ...").
void begin_search(page_run& run, const search_limits& limits);
bool search_wanted(const page_run& run);
// The threads the index is built on while the walk goes on, for the processors the run has: one
// for each beyond the walk's own, at least one and at most a few (more find the blocks' folder
// busy).
std::size_t search_threads(std::size_t processors);

// A library page has begun (run.library names it): the entries that follow are its stretch.
void search_page_begun(page_run& run);
// An entry written into the open library page, with its links. Failed when the index's folder
// cannot be made or a part of it written (as write_search says).
page_status index_search_entry(page_run& run, const std::uint8_t* file_record,
                               const entry_links& links);

// Writes the rest of the index and the page, then "finished search" on the console. A part or the
// page that cannot be written fails as a library page does ("ERROR: could not open PATH",
// "ERROR: could not write PATH", "ERROR: could not mkdir(FOLDER)"), and the run ends with exit
// code 1.
page_status write_search(page_run& run);

// The text of a script's string literal for catalogue text (code page 437), between its quotes:
// printable ASCII as it is, except " \ < > & and ', which are escaped as \u00XX like every other
// character.
void append_script_text(std::string& out, std::string_view catalogue_text);
