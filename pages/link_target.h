// Link targets: the one encoding of a stored name's bytes (a library's or a file's) as part of a
// link, for the pages and the feed alike, so that what a browser or a feed reader asks for is
// exactly the name's bytes, whatever the page's charset.
//
// Percent-encoded ("%26") wherever a link is written:
//   bytes below 0x21 and from 0x7F   control bytes and the blank, which a URL cannot carry; bytes
//                                    from 0x80, which a browser would read in the page's encoding
//                                    (without CHARSET a page declares none) and ask for as others
//   % # ?                            which a URL gives a meaning
//   &                                which a page's text reads as the start of a character
//                                    reference, with its ";" or without ("&copy." is "(c).")
//   \                                which a browser takes for "/"
// The markup characters " < > are written as entities in a page (the browser undoes them before
// it reads the address) and percent-encoded in an address outside a page, as are ^ ` { | }, which
// an address may not hold and a browser takes as they are. Every other byte is copied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/text_file.h"

enum class link_use {
  page,     // an HREF of a page
  address,  // an absolute address of the feed
};

// The most bytes one byte of a name becomes: an entity ("&quot;").
constexpr std::size_t link_bytes_per_byte = 6;

// Writes the name's bytes as part of a link at out, which has room for link_bytes_per_byte bytes
// per byte, and returns the end of what it wrote (no NUL).
char* append_link_target(char* out, std::string_view name, link_use use);

// The same, appended to a text.
void append_link_target(std::string& out, std::string_view name, link_use use);

// The same for a page's HREF, written into the page.
void put_link_target(dos::text_writer& page, std::string_view name);
