#!/usr/bin/python3
"""Checks a web feed of new files as an Atom 1.0 (RFC 4287) reader would.

    check_feed.py etree FEED EXPECTED      the feed read by xml.etree: every element the RFC
                                           requires, absolute addresses, and each entry's title
                                           and summary as EXPECTED lists them
    check_feed.py feedparser FEED COUNT    the feed read by feedparser without a bozo error,
                                           with COUNT entries

EXPECTED holds one line per entry, in order: the bytes of the entry's title, a tab, and the bytes
of its description lines joined by line feeds, both code page 437 written in hexadecimal.

Exit codes: 0 passed, 1 failed, 77 skipped (feedparser is not installed).
"""
import re
import sys
import xml.etree.ElementTree as ET

ATOM = "{http://www.w3.org/2005/Atom}"
# RFC 3339 date-time as RFC 4287 3.3 wants it: upper-case T and Z, seconds, an offset.
DATE_TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$")
# An absolute IRI: a scheme, a colon, and no character an IRI may not hold.
ABSOLUTE = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:[^\s<>\"{}|\\^`]+$")

failures = []


def fail(message):
    failures.append(message)


def cp437_text(data):
    """The text a feed must show for catalogue bytes: code page 437 as Unicode, 0x7F the house
    sign, and the control characters XML forbids (all below 0x20 but tab and line feed) left out."""
    out = []
    for b in data:
        if b < 0x20:
            if b in (0x09, 0x0A):
                out.append(chr(b))
        elif b == 0x7F:
            out.append("\u2302")
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


def children(element, name):
    return element.findall(ATOM + name)


def one(element, name, where):
    found = children(element, name)
    if len(found) != 1:
        fail(f"{where}: {len(found)} atom:{name} elements, RFC 4287 wants exactly one")
        return None
    return found[0]


def check_text_construct(element, where):
    kind = element.get("type", "text")
    if kind not in ("text", "html", "xhtml"):
        fail(f"{where}: type {kind!r}")
    if kind == "text" and len(element):
        fail(f"{where}: a text construct holds elements")


def check_date(element, where):
    if element is not None and not DATE_TIME.match(element.text or ""):
        fail(f"{where}: {element.text!r} is not an RFC 3339 date-time")


def check_iri(text, where):
    if not ABSOLUTE.match(text or ""):
        fail(f"{where}: {text!r} is not an absolute IRI")
    elif any(ord(c) >= 0x80 for c in text):
        fail(f"{where}: {text!r} holds a character from 0x80 that is not percent-encoded")


def check_links(element, where):
    alternates = {}
    for link in children(element, "link"):
        href = link.get("href")
        if href is None:
            fail(f"{where}: atom:link without href")
            continue
        check_iri(href, f"{where} link")
        rel = link.get("rel", "alternate")
        if rel == "alternate":
            key = (link.get("type"), link.get("hreflang"))
            if key in alternates:
                fail(f"{where}: two alternate links of the same type and language")
            alternates[key] = href
    return alternates


def check_etree(feed_path, expected_path):
    data = open(feed_path, "rb").read()
    try:
        data.decode("utf-8", "strict")
    except UnicodeDecodeError as e:
        fail(f"not UTF-8: {e}")
    if not data.startswith(b'<?xml version="1.0" encoding="utf-8"?>'):
        fail("no XML declaration of UTF-8 at the start")
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        fail(f"not well-formed XML: {e}")
        return
    if root.tag != ATOM + "feed":
        fail(f"root element {root.tag}, not atom:feed")
        return

    feed_id = one(root, "id", "feed")
    if feed_id is not None:
        check_iri(feed_id.text, "feed id")
    title = one(root, "title", "feed")
    if title is not None:
        check_text_construct(title, "feed title")
    check_date(one(root, "updated", "feed"), "feed updated")
    authors = children(root, "author")
    if not authors:
        fail("feed: no atom:author, and so every entry would need one")
    for author in authors:
        one(author, "name", "feed author")
    alternates = check_links(root, "feed")
    selves = [l for l in children(root, "link") if l.get("rel") == "self"]
    if len(selves) != 1:
        fail(f"feed: {len(selves)} self links")
    if not alternates:
        fail("feed: no alternate link to the page of new files")

    expected = []
    for line in open(expected_path, encoding="ascii").read().splitlines():
        hex_title, hex_summary = line.split("\t")
        expected.append((cp437_text(bytes.fromhex(hex_title)), cp437_text(bytes.fromhex(hex_summary))))
    entries = children(root, "entry")
    if len(entries) != len(expected):
        fail(f"{len(entries)} entries, expected {len(expected)}")
    ids = set()
    for n, entry in enumerate(entries):
        where = f"entry {n + 1}"
        entry_id = one(entry, "id", where)
        if entry_id is not None:
            check_iri(entry_id.text, where + " id")
            if entry_id.text in ids:
                fail(f"{where}: id {entry_id.text} given twice")
            ids.add(entry_id.text)
        entry_title = one(entry, "title", where)
        if entry_title is not None:
            check_text_construct(entry_title, where + " title")
        check_date(one(entry, "updated", where), where + " updated")
        if not check_links(entry, where):
            fail(f"{where}: no alternate link, and no content")
        summaries = children(entry, "summary")
        if len(summaries) > 1:
            fail(f"{where}: {len(summaries)} summaries")
        if n < len(expected):
            want_title, want_summary = expected[n]
            got_title = entry_title.text if entry_title is not None else None
            if got_title != want_title:
                fail(f"{where}: title {got_title!r}, expected {want_title!r}")
            got_summary = summaries[0].text if summaries else ""
            if got_summary != want_summary:
                fail(f"{where}: summary {got_summary!r}, expected {want_summary!r}")


def check_feedparser(feed_path, count):
    try:
        import feedparser
    except ImportError:
        print("SKIPPED: python3-feedparser is not installed")
        sys.exit(77)
    parsed = feedparser.parse(feed_path)
    if parsed.bozo:
        fail(f"feedparser: bozo, {parsed.get('bozo_exception')!r}")
    if parsed.version != "atom10":
        fail(f"feedparser: version {parsed.version!r}, not atom10")
    if len(parsed.entries) != count:
        fail(f"feedparser: {len(parsed.entries)} entries, expected {count}")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("etree", "feedparser"):
        print(__doc__)
        sys.exit(2)
    if sys.argv[1] == "etree":
        check_etree(sys.argv[2], sys.argv[3])
    else:
        check_feedparser(sys.argv[2], int(sys.argv[3]))
    for message in failures:
        print("FAILED:", message)
    sys.exit(1 if failures else 0)


main()
