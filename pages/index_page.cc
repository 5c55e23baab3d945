/*
 * Writes the site's index page in two halves, with the catalogue walk between them. The master
 * list sizes are looked up first and kept in run.index, because the opening half prints them. That
 * half picks the output, writes the head and links and leaves a numbered list open; change_library
 * then adds an item for each library it lists, through the same index_page pointer. The closing
 * half ends the list, adds the foot and closes the file.
 */
#include "pages/index_page.h"

#include <cstdlib>
#include <cstring>

#include "pages/charset.h"
#include "pages/page_parts.h"
#include "pages/text_helpers.h"

namespace {

// A failed lookup leaves found untouched, and write_master_line then omits that list's link.
void size_one(const page_run& run, const text_setting& setting, master_list& list) {
  if (!setting.set) return;
  const char* path = spr("%s", setting.text());
  if (auto size = run.output().file_size(run.output().find(path))) {
    list.found = true;
    list.size = *size;
  } else {
    run.run_log().print("Could not stat %s", setting.text());
  }
}

// The size in thousands of bytes (not 1024), remainder dropped. Sizes are kept in 64 bits so a list
// of 32,768,000 bytes or more shows its true figure rather than a wrapped one.
void write_master_line(dos::text_writer& page, const char* link_format, const text_setting& setting,
                       const master_list& list) {
  if (!setting.set || !list.found) return;
  page.print(link_format, setting.text());
  // A list of 1,234,567 bytes shows as 1234K, one of 999 bytes as 0K.
  page.print("format is %lldK in size.\n", static_cast<long long>(list.size / 1000));
}

}  // namespace

void size_master_lists(page_run& run) {
  size_one(run, run.settings().ascmfl, run.index.ascii);
  size_one(run, run.settings().zipmfl, run.index.zipped);
}

void begin_index_page(page_run& run) {
  const page_settings& settings = run.settings();
  index_page_state& index = run.index;
  index.path = spr("%s/%s", settings.websub.text(), settings.liblist.text());
  index.file = run.output().create(index.path);
  // Writers use this pointer whichever output it names; a null index.file later tells
  // end_index_page that there is nothing to close.
  index.index_page = index.file ? index.file.get() : &run.output().console();
  dos::text_writer& page = *index.index_page;

  if (auto head = open_page_part(run, settings.libhead, "LIBHEAD", unset_part::logged)) {
    copy_text(*head, page, run.input);
  } else {
    put_default_head(page, pages_in_utf8(settings), index.head_lines, "File Libraries",
                     "File Libraries");
  }

  if (settings.ascmfl.set || settings.zipmfl.set) {
    page.put("<P>\nUse the following to download the master file list for this site.\n");
  }
  write_master_line(page, "the <a href=%s>ASCII text</a> ", settings.ascmfl, index.ascii);
  write_master_line(page, "the <a href=%s>ZIPPED</a> ", settings.zipmfl, index.zipped);
  for (const index_link& link : index.extra_links) {
    page.print("<P>\n<A HREF=\"%s\">%s</A> %s\n", link.href.c_str(), link.text.c_str(),
               link.rest.c_str());
  }
  // Both tags stay open for the library items, so end_index_page must follow.
  page.put("<PRE>\n");
  page.put("<OL>\n");
}

page_status end_index_page(page_run& run) {
  const page_settings& settings = run.settings();
  dos::text_writer& page = *run.index.index_page;
  page.put("</OL>\n");
  page.put("</PRE>\n");
  write_credit_lines(page);

  // Only the default foot writes the closing BODY and HTML tags; a LIBFOOT file has to bring its
  // own.
  if (auto foot = open_page_part(run, settings.libfoot, "LIBFOOT", unset_part::logged)) {
    page.put("<HR>\n");
    copy_text(*foot, page, run.input);
  } else {
    page.put("<HR></BODY></HTML>\n");
  }

  // Standard output, standing in for the page, is left open.
  if (!run.index.file) return page_status::done;
  return check_page_closed(run, run.index.file->close(), run.index.path);
}
