#!/usr/bin/env bash
# The search index against a brute-force search (search_check.js, in node, with the page's own
# script): on the generated catalogue of search_catalogue, with qx_www and with the variant whose
# index has small parts (busy beginnings in several chunks, dozens of word parts, postings spilled
# to temporary files), and on the demo. Every query of the table below, and every beginning of two
# to four characters of every word, must find the same entries as the brute force; the temporary
# files must be gone after each run.
#
#   search_index_test.sh SOURCE_DIR BUILD_DIR
#
# Exit codes: 0 passed, 1 failed, 77 skipped (no node).
set -uo pipefail

source_dir=$1
build_dir=$2
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: no node (Debian's nodejs package)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qx_search.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The queries: by name, by extension, by a description word, by two words, with no match, with a
# one-character word alone and beside a longer one, with markup and quotes, with accented letters,
# a prefix common to most files, words of hidden, unlisted and replaced entries; and what each
# must find on the generated catalogue ("-" where only the brute force decides).
queries=(
  "f00012:1" "zip:-" "txt:-" "doom:-" "doom edit:-" "com:-" "com gam:-" "commodore zip:-"
  "nothing here:0" "x:0" "x doom:-" "<script>:1" "script:1" '"double":1' "'single':1"
  "&amp;:1" "caf:1" "crème:1" "CREME:1" "straße:1" "strasse:1" "über:1" "æon:1" "aeon:1"
  "stretchtwo:1" "stretchone:0" "hiddenword:0" "unlistedword:0" "nodateword:0" "orphanword:0"
  "tailword:0" "plainfile:1" "markup:-" "secret:0"
)

check_site() { # label site
  local label=$1 site=$2 texts=() q
  for q in "${queries[@]}"; do
    if [[ $label == demo* || ${q##*:} == - ]]; then texts+=("${q%:*}"); else texts+=("${q%:*}#${q##*:}"); fi
  done
  local out
  out=$(node "$source_dir/tests/search/search_check.js" "$site" --prefixes "${texts[@]}" 2>&1)
  local status=$?
  echo "$out" | tail -n 1 | sed "s/^/$label: /"
  if ((status != 0)); then
    fail "$label: the index and the brute force disagree"
    echo "$out" | grep FAILED | head -20
  fi
}

run_in() { # folder program
  mkdir -p "$1/tmp"
  (cd "$1" && TMPDIR="$1/tmp" "$2" >qx_www.out 2>qx_www.err)
  local status=$?
  ((status == 0)) || fail "$2 in $1 ended with $status: $(tail -n 3 "$1/qx_www.log")"
  [[ -z $(ls -A "$1/tmp") ]] || fail "temporary files left in $1/tmp: $(ls -A "$1/tmp")"
  grep -q $'\bfinished search' "$1/qx_www.out" || fail "no 'finished search' on the console in $1"
}

for variant in qx_www tests/qx_www_small_parts; do
  folder=$work/${variant##*/}
  mkdir -p "$folder/site"
  "$build_dir/tests/search_catalogue" "$folder" 3000 || fail "search_catalogue failed"
  printf '%s\r\n' WEBSUB=site LIBLIST=index.htm LIBSUB=libs ACCESS=DIRECT INCFILEDATE=YES \
    INCFILESIZE=YES WWWKEY=GUEST SEARCH=YES >"$folder/qx_www.cfg"
  run_in "$folder" "$build_dir/$variant"
  check_site "${variant##*/}" "$folder/site"
done
# The small parts did split the index: busy beginnings in several chunks, many word parts.
small=$work/qx_www_small_parts/site/find-files
(($(ls "$small" | grep -c '^u[0-9a-z]*-1\.js$') > 0)) || fail "the small parts give no busy beginning of two chunks"
(($(ls "$small" | grep -c '^w') > 20)) || fail "the small parts give few word parts"

demo=$work/demo
QX_BUILD_DIR=$build_dir "$source_dir/examples/demo/run" "$demo" >/dev/null || fail "the demo did not run"
check_site demo "$demo/site"
rm -rf "$demo/site"/* && run_in "$demo" "$build_dir/tests/qx_www_small_parts" && check_site "demo, small parts" "$demo/site"

if ((failures)); then
  echo "$failures check(s) failed; the sites are in $work (kept)"
  trap - EXIT
  exit 1
fi
echo "passed"
