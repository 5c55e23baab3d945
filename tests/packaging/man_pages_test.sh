#!/usr/bin/env bash
# The manual pages render with man -l without a warning, hold their sections, and qx_www(1) and
# the README's "When something goes wrong" name every configuration key (as qx_www --help lists
# them, from the program's own table of keys), every message the program can print and every
# Btrieve status the access layer can report.
#
#   man_pages_test.sh SOURCE_DIR QX_WWW
#
# Exit codes: 0 passed, 1 failed, 77 skipped (no man; Debian package man-db).
set -uo pipefail

source_dir=$1
qx_www=$2
if ! command -v man >/dev/null 2>&1; then
  echo "SKIPPED: man not found (Debian package man-db)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qx_man.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Rendered once as lintian renders it (warnings on), once wide and in ASCII for the texts, with
# the blanks of filled lines made single.
render() {
  local page=$source_dir/man/$1.1
  # man's sandbox refuses what a preloaded clock library asks for; a page's text has no date in it.
  MANWIDTH=80 env -u LD_PRELOAD man --warnings -E UTF-8 -l "$page" >"$work/$1.txt" 2>"$work/$1.err"
  [[ $? == 0 && -s $work/$1.txt ]] || fail "man -l $1.1 rendered nothing"
  [[ ! -s $work/$1.err ]] || fail "man -l $1.1 warns: $(cat "$work/$1.err")"
  MANWIDTH=1000 env -u LD_PRELOAD man -E ascii -l "$page" 2>/dev/null | tr -s ' \n' ' ' >"$work/$1.flat"
}

for page in qx_www btrutil qx_www-nightly; do
  render "$page"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section\$" "$work/$page.txt" || fail "$page(1) has no section $section"
  done
done

# Texts that qx_www(1) and the README must both hold. The keys: the lines after the heading of
# the usage text's list, up to the empty line.
read -r -a keys <<<"$(cd "$work" && "$qx_www" --help |
  sed -n '/^The keys of qx_www.cfg/,/^$/p' | tail -n +2 | tr '\n' ' ')"
((${#keys[@]} > 0)) || fail "qx_www --help lists no configuration key"
messages=(
  "Opening QX_WWW.LOG for write access."
  "Fatal Error!"
  "Could not open QX_WWW.LOG for write."
  "Could not open QX_WWW.CFG for read."
  "ERROR: could not mkdir("
  "ERROR: could not open "
  "ERROR: could not write "
  "ERROR: could not write QX_WWW.LOG"
  "Review QX_WWW.LOG for other messages."
  "finished "
  "WWW error - escaped description too long!"
  "qx_www: could not write to standard output"
  "Unrecognized: "
  "Values read from QX_WWW.CFG:"
  "Could not stat "
  "Could not open LIBHEAD: "
  "Could not open LIBFOOT: "
  "Could not open FILEHEAD: "
  "Could not open FILEFOOT: "
  "Skipped library with unsafe name: "
  "Skipped library whose page would replace the index page: "
  "Drive letter in "
  ": give a path on this machine"
  "Could not open NEWHEAD: "
  "Could not open NEWFOOT: "
  "NEWFILES: new-files.htm is not written, LIBLIST names the index page so"
  "SITEURL: new-files.xml is not written, LIBLIST names the index page so"
  "finished new-files"
  "finished search"
  "Could not open SEARCHHEAD: "
  "Could not open SEARCHFOOT: "
  "SEARCH: find-files.htm is not written, LIBLIST names the index page so"
  "SEARCH: find-files.htm is not written, LIBSUB names the library pages' folder so"
  "ERROR: could not remove "
  "ERROR: could not write a temporary file in "
  "BTRIEVE CLOSE ERROR "
  "HAS MORE KEY SEGMENTS THAN THE PROGRAM SUPPORTS"
  "Run BTRIEVE /P:2048 first, before running this program!"
  "SPR OVERSIZE: "
  "There is not enough memory to continue."
  "Press any key to proceed"
  "(Can't open CATASTRO.TXT)"
  "(Can't re-open CATASTRO.TXT)"
  "Unexpected exit, no recovery method supplied..."
  "btrutil stat"
)
labels=(OPEN STAT QUERY QUERY-NP OBTAIN ABSOLUTE GET-ABSOLUTE)
statuses=("1 invalid operation" "2 I/O error" "3 file not open" "6 invalid key number"
  "7 different key number" "8 invalid positioning" "11 invalid file name" "12 file not found"
  "21 key buffer too short" "30 not a Btrieve file" "41 operation not allowed"
  "43 invalid record address" "46 access to the file denied"
  "48 invalid alternate collating sequence")
readme=$(tr -s ' \n' ' ' <"$source_dir/README.md")
for text in "${keys[@]}" "${messages[@]}" "${labels[@]}"; do
  grep -qF -- "$text" "$work/qx_www.flat" || fail "qx_www(1) does not name '$text'"
  grep -qF -- "$text" <<<"$readme" || fail "the README does not name '$text'"
done
for text in "${statuses[@]}"; do
  grep -qF -- "$text" "$work/qx_www.flat" || fail "qx_www(1) does not explain status '$text'"
  # The README's table: | 12 | file not found ... |
  grep -qF -- "| ${text%% *} | ${text#* }" <<<"$readme" ||
    fail "the README's table does not explain status '$text'"
done
for option in --help --version; do
  grep -qF -- "qx_www $option" "$work/qx_www.flat" || fail "qx_www(1) does not show 'qx_www $option'"
done

# btrutil(1): every command, in both forms.
for command in stat save create load catalogue verify recover clone; do
  grep -qF -- "btrutil $command" "$work/btrutil.flat" || fail "btrutil(1) lacks 'btrutil $command'"
done
for classic in -STAT -SAVE -CREATE -LOAD -VERIFY -RECOVER -CLONE /O --data-only; do
  grep -qF -- "$classic" "$work/btrutil.flat" || fail "btrutil(1) lacks the classic form $classic"
done
# A double quote shown in btrutil(1) is a macro argument's quote left in the text (the page quotes
# nothing itself).
if grep -qF '"' "$work/btrutil.flat"; then
  fail "btrutil(1) shows a stray quote: $(grep -oE '.{0,30}"' "$work/btrutil.flat" | head -1)"
fi
grep -qF -- "--keep" "$work/qx_www-nightly.flat" || fail "qx_www-nightly(1) lacks --keep"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "passed: qx_www(1), btrutil(1), qx_www-nightly(1)"
