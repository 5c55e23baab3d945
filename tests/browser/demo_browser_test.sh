#!/usr/bin/env bash
# The demo site in a real browser: builds the demo with examples/demo/run, opens its index page
# from disk in headless Chromium, follows the link of one library, and checks what the browser
# made of the pages: the index lists the shown libraries in order and leaves the hidden one out,
# the link leads to an existing page, and that page shows its heading, its file entries and a
# description holding "<" as text; the page of new files, linked from the index, lists its files
# newest first with links that lead to the library pages and into the site's tree.
#
#   demo_browser_test.sh SOURCE_DIR BUILD_DIR
#
# Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium found; $CHROMIUM names one).
set -uo pipefail

source_dir=$1
build_dir=$2
skip=77

browser=${CHROMIUM:-}
if [[ -z $browser ]]; then
  for candidate in chromium chromium-browser; do
    if command -v "$candidate" >/dev/null 2>&1; then
      browser=$(command -v "$candidate")
      break
    fi
  done
fi
if [[ -z $browser ]]; then
  echo "SKIPPED: no Chromium found (install Debian's chromium package, or set CHROMIUM)"
  exit $skip
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qx_browser.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The DOM as Chromium built it, serialized once the page has loaded. A fresh profile each time,
# and nothing that would reach the network.
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync "--user-data-dir=$work/profile")
if [[ $(id -u) == 0 ]]; then flags+=(--no-sandbox); fi # the sandbox refuses to run as root
dump_dom() {
  timeout 120 "$browser" "${flags[@]}" --dump-dom "$1" 2>>"$work/chromium.log"
}

# The text of a DOM serialization: tags dropped, the serializer's entities turned back into the
# characters they stand for (&amp; last, so that "&amp;lt;" stays "&lt;").
dom_text() {
  sed -e 's/<[^>]*>//g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e 's/&nbsp;/ /g' \
    -e 's/&amp;/\&/g'
}

index=$(QX_BUILD_DIR=$build_dir "$source_dir/examples/demo/run" "$work/demo")
if [[ $? != 0 || ! -f $index ]]; then
  echo "FAILED: examples/demo/run did not print the path of an index page (got '$index')"
  exit 1
fi

index_dom=$(dump_dom "file://$index")
if [[ -z $index_dom ]]; then
  echo "FAILED: Chromium gave no DOM for $index; its messages:"
  cat "$work/chromium.log"
  exit 1
fi

# The index: one list item per shown library, in the walk's order (names), each a link; the
# sysop's library needs a key no visitor holds and must be absent.
shown=(ansi bbs comms games graphics members music new prog texts utils windows)
mapfile -t items < <(grep -o '<li><a href="[^"]*">[^<]*</a>' <<<"$index_dom")
if [[ ${#items[@]} != "${#shown[@]}" ]]; then
  fail "the index lists ${#items[@]} libraries, expected ${#shown[@]}"
fi
for i in "${!shown[@]}"; do
  expected="<li><a href=\"libs/${shown[i]}.htm\">${shown[i]}</a>"
  [[ ${items[i]:-} == "$expected" ]] || fail "index item $((i + 1)) is '${items[i]:-}', expected '$expected'"
done
grep -qi 'sysop\.htm' <<<"$index_dom" && fail "the index links the hidden sysop library"
grep -q 'Programming *\[  24 files\]' <<<"$(dom_text <<<"$index_dom")" ||
  fail "the index line of prog does not show its title and count of 24 files"

# Follow the link of the programming library as a browser would: relative to the index page.
href=$(grep -io '<a href="[^"]*">prog</a>' <<<"$index_dom" | sed -e 's/^<a href="//' -e 's/".*//')
if [[ -z $href ]]; then
  fail "no link to the prog library on the index"
  exit 1
fi
page=$(dirname "$index")/$href
if [[ ! -f $page ]]; then
  fail "the link $href leads nowhere: no $page"
  exit 1
fi
page_dom=$(dump_dom "file://$page")
page_text=$(dom_text <<<"$page_dom")

grep -qx 'Programming  (prog)' <<<"$page_text" || fail "the prog page has no heading 'Programming  (prog)'"
grep -q '<h3>Programming  (prog)</h3>' <<<"$page_dom" || fail "the heading is not an H3 element"
entries=$(grep -o '<a href="prog/[a-z0-9_]*\.zip">[A-Z0-9_]*\.ZIP</a>' <<<"$page_dom" | wc -l)
[[ $entries == 24 ]] || fail "the prog page links $entries files, expected 24"
grep -q '^CTUTOR.ZIP  .* bytes  (downloads [0-9]*)$' <<<"$page_text" ||
  fail "the entry of CTUTOR.ZIP does not show its date, size and downloads"

# A description with "<": the page's text holds the characters themselves, and the browser made
# no element of them (a raw <iostream> in the source would have become one).
grep -q 'C++ Notes - classes, templates & <iostream>' <<<"$page_text" ||
  fail "the description 'C++ Notes - classes, templates & <iostream>' is not shown as text"
grep -q '<iostream' <<<"$page_dom" && fail "<iostream> became an element"
grep -q '&amp;lt;' <<<"$page_dom" && fail "a description was escaped twice"

# The page of new files, linked from the index: newest first, every library and file link leading
# to what the library pages are and link to.
grep -q '<a href="new-files.htm">New files</a>' <<<"$index_dom" ||
  fail "the index does not link the page of new files"
new_page=$(dirname "$index")/new-files.htm
new_dom=$(dump_dom "file://$new_page")
grep -q '<h1>New on The Byte Line BBS</h1>' <<<"$new_dom" || fail "the page of new files has no heading"
mapfile -t dates < <(dom_text <<<"$new_dom" | grep -o '^[A-Z0-9_]*\.ZIP *[0-9][0-9]/[0-9][0-9]/[0-9][0-9]' |
  sed -E 's|.* ([0-9]{2})/([0-9]{2})/([0-9]{2})$|\3 \1 \2|' |
  awk '{ printf "%d%s%s\n", ($1 < 50 ? 2000 + $1 : 1900 + $1), $2, $3 }')
((${#dates[@]} > 10)) || fail "the page of new files shows ${#dates[@]} dated entries"
sorted=$(printf '%s\n' "${dates[@]}" | sort -rn)
[[ $sorted == "$(printf '%s\n' "${dates[@]}")" ]] || fail "the new files are not newest first"
while read -r target; do
  [[ -f $(dirname "$index")/$target ]] || fail "the new files' link $target leads nowhere"
done < <(grep -o '<a href="libs/[a-z0-9_]*\.htm">' <<<"$new_dom" | sed -e 's/^<a href="//' -e 's/">$//' | sort -u)
grep -q '<a href="libs/new/usbinfo.zip">USBINFO.ZIP</a>' <<<"$new_dom" ||
  fail "the newest file is not linked into the site's tree"

if ((failures)); then
  echo "$failures check(s) failed; the pages are in $work (kept)"
  trap - EXIT
  exit 1
fi
echo "passed: index with ${#items[@]} libraries, prog page with $entries entries," \
  "${#dates[@]} new files"
