#!/usr/bin/env bash
# qx_www-nightly end to end on the demo board: the script and qx_www from the build folder, run
# with nothing on PATH but GNU coreutils, on a BOARD folder that holds the demo's catalogue files
# under upper-case names.
#
#   nightly_test.sh SOURCE_DIR BUILD_DIR CASE [SHELL]
#
# CASE: publishes, damaged_catalogue, unset_liblist, full_disk, keep, configuration, board_names,
# site_checks, link_names, arguments, status, warnings, killed, signals, catalogue, guards,
# long_line, lock_race, link_references, messages, dos_paths, sqlite_forms, search_checks,
# sqlite_writer, sqlite_refusals, sqlite_locked, sqlite_catalogue, killed_sqlite.
# The version the build gives the programs comes in QX_VERSION.
# SHELL runs the script (for instance "bash --posix"); by default its own line, /bin/sh.
# Exit codes: 0 passed, 1 failed, 77 skipped (full_disk where no tmpfs can be mounted, the
# SQLite form's cases without the sqlite3 command). QX_KEEP=1 keeps the test's folder.
set -uo pipefail

source_dir=$1
build_dir=$2
case_name=$3
# shellcheck source=../support/clock_env.sh
source "$source_dir/tests/support/clock_env.sh"
read -r -a shell <<<"${4:-}"
# By its full path: the script runs with nothing but coreutils on PATH.
((${#shell[@]})) && shell[0]=$(command -v "${shell[0]}")
skip=77

work_root=$(mktemp -d "${TMPDIR:-/tmp}/qx_nightly.XXXXXX")
mounted=
cleanup() {
  [[ -n $mounted ]] && umount "$mounted" 2>/dev/null
  [[ -n ${QX_KEEP:-} ]] && echo "kept $work_root" || rm -rf "$work_root"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A PATH of coreutils only, and a folder with the script and qx_www side by side.
bin=$work_root/bin
tools=$work_root/tools
mkdir -p "$bin" "$tools"
while read -r program; do
  [[ -x $program && ! -d $program ]] && ln -sf "$program" "$tools/${program##*/}"
done < <(dpkg -L coreutils 2>/dev/null | grep -E '^/(usr/)?bin/[^/]+$')
if [[ ! -e $tools/cp ]]; then
  for p in cp mv rm mkdir ln readlink cat date dirname tr wc tail pwd printf kill; do
    command -v "$p" >/dev/null && ln -sf "$(command -v "$p")" "$tools/$p"
  done
fi
cp "$build_dir/qx_www" "$bin/qx_www"
cp "$build_dir/qx_www-nightly" "$bin/qx_www-nightly"

# The demo board: catalogue files under the host's upper-case names, and the reference site that
# qx_www writes from the same files.
board=$work_root/board
reference=$work_root/reference
mkdir -p "$board" "$reference/site"
"$build_dir/btrutil" catalogue "$source_dir/examples/demo/catalogue.txt" "$reference" \
  "$source_dir/examples/demo/galfilf.des" "$source_dir/examples/demo/galfill.des" >/dev/null ||
  {
    echo "FAILED: btrutil catalogue"
    exit 1
  }
cp "$reference/galfilf.dat" "$board/GALFILF.DAT"
cp "$reference/galfill.dat" "$board/GALFILL.DAT"
demo_files=(qx_www.cfg libhead.htm libfoot.htm filehead.htm filefoot.htm newhead.htm)
for f in "${demo_files[@]}"; do cp "$source_dir/examples/demo/$f" "$reference/"; done
(cd "$reference" && "$build_dir/qx_www" >/dev/null 2>&1) || {
  echo "FAILED: qx_www on the demo"
  exit 1
}

# A fresh WORK folder with the demo's configuration, heads and feet.
new_work() {
  rm -rf "$1"
  mkdir -p "$1"
  for f in "${demo_files[@]}"; do cp "$source_dir/examples/demo/$f" "$1/"; done
}

# Runs the script; sets status, out (standard output) and err (standard error). Its scratch
# folder is made below the test's own.
mkdir -p "$work_root/tmp"
nightly() {
  out=$(env -i "${clock_env[@]}" PATH="$tools" TMPDIR="$work_root/tmp" \
    ${QX_NIGHTLY_NOW:+QX_NIGHTLY_NOW="$QX_NIGHTLY_NOW"} \
    "${shell[@]}" "$bin/qx_www-nightly" "$@" 2>"$work_root/err")
  status=$?
  err=$(cat "$work_root/err")
}

expect_published() {
  [[ $status == 0 ]] || fail "$1: exit code $status, expected 0; stderr: $err"
  [[ -z $err ]] || fail "$1: stderr not empty: $err"
  [[ -L $live ]] || fail "$1: $live is no symbolic link"
  [[ -f $live/index.htm ]] || fail "$1: $live/index.htm missing"
}

# A failed run: exit 1, one line on standard error that holds every text given, LIVE as before.
expect_refused() {
  local what=$1 before=$2
  shift 2
  [[ $status == 1 ]] || fail "$what: exit code $status, expected 1"
  [[ -n $err && $(wc -l <<<"$err") == 1 ]] || fail "$what: stderr is not one line: '$err'"
  for text in "$@"; do
    [[ $err == *"$text"* ]] || fail "$what: the message does not name '$text': $err"
  done
  [[ $(readlink "$live") == "$before" ]] ||
    fail "$what: LIVE now points at '$(readlink "$live")', before at '$before'"
  [[ -z $out ]] || fail "$what: standard output not empty: $out"
}

# The feed of new files says when it was written, on its one line that begins with <updated> and
# the run's time; the rest of the site is the same from run to run. The site SITE against
# qx_www's own, the demo's unless another is given.
same_site() {
  diff -r -I '^<updated>' "${3:-$reference/site}" "$1" >"$work_root/site.diff" ||
    fail "$2: the site in $1 differs from qx_www's own in ${3:-$reference/site}"
}

# The SQLite form: the sqlite3 command put on the script's PATH (the cases that need it are
# skipped without it), and the test's converter of a Btrieve file into its database.
with_sqlite3() {
  local program
  program=$(command -v sqlite3) || {
    echo "SKIPPED: no sqlite3 command"
    exit $skip
  }
  ln -sf "$program" "$tools/sqlite3"
}
make_sqlite_form() { "$build_dir/tests/make_sqlite_form" "$@" >/dev/null || fail "make_sqlite_form $*"; }
# The records and definition of a database, for comparing a copy with its source.
dump_of() { sqlite3 -readonly "$1" .dump; }
# The site qx_www (or PROGRAM) writes in a fresh folder from the catalogue files given as
# NAME=FILE, with the demo's configuration, heads and feet (or those of FOLDER).
own_site() {
  local folder=$1 from=$2 program=$3
  shift 3
  rm -rf "$folder"
  mkdir -p "$folder/site"
  cp -r "$from"/. "$folder/"
  rm -rf "$folder/site" "$folder/sites" "$folder"/galfil?.d[ab]* "$folder"/GALFIL?.D[AB]*
  mkdir -p "$folder/site"
  local entry
  for entry in "$@"; do cp "${entry#*=}" "$folder/${entry%%=*}"; done
  (cd "$folder" && "$program" >/dev/null 2>&1) || fail "$program in $folder: exit code $?"
}

work=$work_root/work
live=$work_root/www/files
mkdir -p "$work_root/www"

case $case_name in
  publishes)
    new_work "$work"
    nightly "$board" "$work" "$live"
    expect_published "first run"
    [[ $out == "qx_www-nightly: published $work/sites/"*" (12 library pages) at $live" ]] ||
      fail "first run: standard output is '$out'"
    target=$(readlink "$live")
    [[ $target == "$work"/sites/2[0-9]* && -d $target ]] || fail "LIVE points at '$target'"
    same_site "$live" "first run"
    cmp -s "$work/galfilf.dat" "$board/GALFILF.DAT" || fail "galfilf.dat was not copied"
    cmp -s "$work/galfill.dat" "$board/GALFILL.DAT" || fail "galfill.dat was not copied"
    [[ ! -e $work/site ]] || fail "the WEBSUB folder stayed behind after publishing"
    [[ ! -e $work/.qx_www-nightly.lock ]] || fail "the lock stayed behind"
    ls -A "$work_root/www" | grep -qv '^files$' && fail "a temporary link stayed beside LIVE"
    # A second run publishes a new site beside the first.
    sleep 1
    nightly "$board" "$work" "$live"
    expect_published "second run"
    [[ $(readlink "$live") != "$target" && -d $target ]] || fail "second run: no new site beside the first"
    same_site "$live" "second run"
    ;;

  damaged_catalogue | unset_liblist)
    new_work "$work"
    nightly "$board" "$work" "$live"
    expect_published "first run"
    before=$(readlink "$live")
    snapshot=$(cd "$before" && find . -type f -exec md5sum {} + | sort)
    if [[ $case_name == damaged_catalogue ]]; then
      # The catalogue's control record overwritten: not a Btrieve file any more.
      printf 'this is no record file' | dd of="$board/GALFILL.DAT" conv=notrunc status=none
      nightly "$board" "$work" "$live"
      expect_refused "damaged galfill.dat" "$before" "exit code 90" \
        'BTRIEVE OPEN ERROR 30 ON FILE "galfill.dat"' "$work/CATASTRO.TXT" "$work/qx_www.out"
    else
      sed -i 's/^LIBLIST=.*$//' "$work/qx_www.cfg"
      nightly "$board" "$work" "$live"
      # WEBSUB/(null) is a file name like any other: the index page went there.
      expect_refused "unset LIBLIST" "$before" "LIBLIST is not set" "$work/site/(null)" \
        "$work/qx_www.log"
      grep -q '<LI><A HREF=' "$work/site/(null)" || fail "the index page was not in site/(null)"
    fi
    [[ $(cd "$before" && find . -type f -exec md5sum {} + | sort) == "$snapshot" ]] ||
      fail "the live site changed"
    [[ $(ls "$work/sites" | wc -l) == 1 ]] || fail "a failed run left a site in $work/sites"
    ;;

  full_disk)
    # WORK on a tmpfs with room for the catalogue copies and the small files, not for the site.
    if [[ $(id -u) != 0 ]]; then
      echo "SKIPPED: mounting a small tmpfs needs root"
      exit $skip
    fi
    mkdir -p "$work"
    pages() { echo $((($(stat -c %s "$1") + 4095) / 4096)); }
    size=$((($(pages "$board/GALFILF.DAT") + $(pages "$board/GALFILL.DAT") + 12) * 4))
    if ! mount -t tmpfs -o "size=${size}k" tmpfs "$work" 2>/dev/null; then
      echo "SKIPPED: cannot mount a tmpfs here"
      exit $skip
    fi
    mounted=$work
    for f in "${demo_files[@]}"; do cp "$source_dir/examples/demo/$f" "$work/"; done
    # LIVE points at an earlier site elsewhere.
    mkdir -p "$work_root/old"
    echo old >"$work_root/old/index.htm"
    ln -s "$work_root/old" "$live"
    nightly "$board" "$work" "$live"
    expect_refused "full disk" "$work_root/old" "qx_www ended with exit code 1" "could not write"
    [[ $(cat "$work_root/old/index.htm") == old ]] || fail "the live site changed"
    ;;

  keep)
    new_work "$work"
    mkdir -p "$work/sites/20200101-000000" "$work/sites/20200102-000000" \
      "$work/sites/20200103-000000" "$work/sites/notes"
    echo keep >"$work/sites/README"
    ln -s "$work/sites/20200102-000000" "$live"
    # --keep 2: the new site and the newest older one stay; the one LIVE pointed at is older
    # than both and goes too. Folders not named as sites stay.
    QX_NIGHTLY_NOW='2020-01-04 10:00:00' nightly --keep 2 "$board" "$work" "$live"
    expect_published "--keep 2"
    left=$(cd "$work/sites" && ls | tr '\n' ' ')
    [[ $left == "20200103-000000 20200104-100000 README notes " ]] || fail "--keep 2 left '$left'"
    # --keep 1: only the live site.
    QX_NIGHTLY_NOW='2020-01-04 10:00:01' nightly --keep 1 "$board" "$work" "$live"
    expect_published "--keep 1"
    [[ $(cd "$work/sites" && ls | tr '\n' ' ') == "$(basename "$(readlink "$live")") README notes " ]] ||
      fail "--keep 1 left $(ls "$work/sites")"
    # A failed run removes nothing.
    mkdir "$work/sites/20200101-000000"
    sed -i 's/^LIBLIST=.*$//' "$work/qx_www.cfg"
    nightly --keep 1 "$board" "$work" "$live"
    [[ $status == 1 && -d $work/sites/20200101-000000 ]] || fail "a failed run pruned the sites"
    # WORK/sites as a symbolic link could lead the pruning out of WORK.
    mv "$work/sites" "$work_root/elsewhere"
    ln -s "$work_root/elsewhere" "$work/sites"
    echo 'LIBLIST=index.htm' >>"$work/qx_www.cfg"
    before=$(readlink "$live")
    nightly --keep 1 "$board" "$work" "$live"
    expect_refused "sites as a link" "$before" "is a symbolic link"
    [[ -d $work_root/elsewhere/20200101-000000 ]] || fail "sites as a link: a site was removed"
    # Wrong usage: the cause, then the usage.
    for args in "--keep 0|--keep needs a number from 1, not '0'" \
      "--keep x|--keep needs a number from 1, not 'x'" "--keep=|--keep needs a number from 1, not ''" \
      "--bogus|unknown option --bogus" "only two|too many arguments: BOARD, WORK and LIVE are all"; do
      # shellcheck disable=SC2086
      nightly ${args%%|*} "$board" "$work"
      [[ $status == 2 && $err == "qx_www-nightly: ${args#*|}"$'\n'"usage: qx_www-nightly"* ]] ||
        fail "'${args%%|*}': exit $status, '$err'"
    done
    # --keep is read in decimal: 010 keeps ten sites, 08 eight.
    rm -rf "$work/sites" "$live"
    mkdir -p "$work/sites"
    for day in $(seq -w 1 12); do mkdir "$work/sites/200001$day-000000"; done
    for entry in '010|10|2000-01-20 00:00:00' '08|8|2000-01-21 00:00:00'; do
      IFS='|' read -r given kept now <<<"$entry"
      QX_NIGHTLY_NOW=$now nightly --keep "$given" "$board" "$work" "$live"
      expect_published "--keep $given"
      [[ $(ls "$work/sites" | wc -l) == "$kept" ]] ||
        fail "--keep $given left $(ls "$work/sites" | wc -l) sites, not $kept"
    done
    ;;

  configuration)
    # WEBSUB found as qx_www finds it: the site is published only when the script's folder is
    # the one qx_www wrote (the log's echo says which), so every case must publish.
    cases=(
      'crlf|WEBSUB=site\r\nLIBLIST=index.htm\r\n'
      'key case|websub=site\nLibList=index.htm\n'
      'last non-empty|WEBSUB=first\nWEBSUB=site\nWEBSUB=\nLIBLIST=index.htm\n'
      'ctrl-z|LIBLIST=index.htm\nWEBSUB=site\n\032WEBSUB=after\n'
      'ctrl-z in line|LIBLIST=index.htm\nWEBSUB=part\032rest\n'
      'untrimmed|LIBLIST=index.htm\nWEBSUB=my site \n'
      'comments|LIBLIST=index.htm\nWEBSUB=site\n WEBSUB=blank\n#WEBSUB=hash\nWEBSUB =spaced\n'
      'no final line feed|LIBLIST=index.htm\nWEBSUB=last'
      'equals in value|LIBLIST=index.htm\nWEBSUB=a=b\n'
      'cr without lf|LIBLIST=index.htm\nWEBSUB=cr\rx\n'
    )
    # A line of 255 characters and more: its next 255 are read as a line of their own.
    long="X=$(printf 'a%.0s' $(seq 253))"
    cases+=("long line|LIBLIST=index.htm\nWEBSUB=site\n${long}WEBSUB=split\n")
    expected=(site site site site part "my site " site last a=b $'cr\rx' split)
    for i in "${!cases[@]}"; do
      name=${cases[i]%%|*}
      new_work "$work"
      rm -f "$live"
      { grep -v '^WEBSUB=\|^LIBLIST=' "$source_dir/examples/demo/qx_www.cfg"; printf "${cases[i]#*|}"; } \
        >"$work/qx_www.cfg"
      nightly "$board" "$work" "$live"
      expect_published "$name"
      grep -qF "WEBSUB      = |${expected[i]}|" "$work/qx_www.log" ||
        fail "$name: qx_www did not read WEBSUB as '${expected[i]}'"
    done
    # Refused before the run.
    refused=(
      'unset|LIBLIST=index.htm\n|WEBSUB is not set'
      'outside|LIBLIST=index.htm\nWEBSUB=../elsewhere\n|is not a folder inside WORK'
      'absolute|LIBLIST=index.htm\nWEBSUB=/tmp\n|is not a folder inside WORK'
      'dot|LIBLIST=index.htm\nWEBSUB=.\n|is not a folder inside WORK'
      'published sites|LIBLIST=index.htm\nWEBSUB=sites/x\n|where the published sites are kept'
      'head inside|LIBLIST=index.htm\nWEBSUB=site\nLIBHEAD=SITE/head.htm\n|lies inside WEBSUB'
      'liblist outside|LIBLIST=../index.htm\nWEBSUB=site\n|names a file outside WEBSUB'
      'a file|LIBLIST=index.htm\nWEBSUB=libhead.htm\nLIBHEAD=libhead.htm\n|names a file in WORK'
    )
    mkdir -p "$work_root/old"
    for entry in "${refused[@]}"; do
      name=${entry%%|*}
      rest=${entry#*|}
      new_work "$work"
      printf "${rest%|*}" >"$work/qx_www.cfg"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      expect_refused "$name" "$work_root/old" "${rest##*|}"
      cmp -s "$work/libhead.htm" "$source_dir/examples/demo/libhead.htm" ||
        fail "$name: libhead.htm in WORK was changed or removed"
    done
    # A symbolic link in WEBSUB's path could lead the fresh folder out of WORK.
    new_work "$work"
    ln -s "$work_root/old" "$work/out"
    printf 'LIBLIST=index.htm\nWEBSUB=out/site\n' >"$work/qx_www.cfg"
    nightly "$board" "$work" "$live"
    expect_refused "symbolic link" "$work_root/old" "is not a folder inside WORK"
    ;;

  board_names)
    new_work "$work"
    # Several names that match galfilf.dat in letter case only, none exactly: not found.
    cp "$board/GALFILF.DAT" "$board/Galfilf.dat"
    mkdir -p "$work_root/old"
    ln -s "$work_root/old" "$live"
    nightly "$board" "$work" "$live"
    expect_refused "several galfilf.dat" "$work_root/old" "several files named galfilf.dat"
    # The exact name wins over the others.
    cp "$board/GALFILF.DAT" "$board/galfilf.dat"
    nightly "$board" "$work" "$live"
    expect_published "exact name beside others"
    rm "$board/galfilf.dat" "$board/Galfilf.dat" "$board/GALFILL.DAT"
    nightly "$board" "$work" "$live"
    [[ $status == 1 && $err == *"holds no galfill.dat"* ]] || fail "missing galfill.dat: '$err'"
    # WORK as copied from a DOS host: the configuration, heads and feet in upper case.
    cp "$reference/galfilf.dat" "$board/GALFILF.DAT"
    cp "$reference/galfill.dat" "$board/GALFILL.DAT"
    new_work "$work"
    for f in "${demo_files[@]}"; do mv "$work/$f" "$work/$(tr 'a-z' 'A-Z' <<<"$f")"; done
    nightly "$board" "$work" "$live"
    expect_published "upper-case WORK"
    same_site "$live" "upper-case WORK"
    ;;

  site_checks)
    # qx_www ends with 0 but the site is not whole: a qx_www beside the script that damages what
    # the real one wrote. Each damage must keep the site from being published.
    mv "$bin/qx_www" "$bin/qx_www.real"
    damages=(
      'rm -f site/libs/games.htm|the index links libs/games.htm, but there is no'
      ': >site/index.htm|is empty'
      'rm -f site/index.htm|qx_www wrote no index page'
      'head -n 20 site/index.htm >cut && mv cut site/index.htm|is incomplete'
    )
    mkdir -p "$work_root/old"
    for entry in "${damages[@]}"; do
      printf '#!/bin/sh\n"%s" "$@"\ns=$?\n%s\nexit $s\n' "$bin/qx_www.real" "${entry%%|*}" \
        >"$bin/qx_www"
      chmod +x "$bin/qx_www"
      new_work "$work"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      expect_refused "${entry%%|*}" "$work_root/old" "${entry#*|}"
      [[ -d $work/site ]] || fail "${entry%%|*}: the refused site was not left in WEBSUB"
    done
    ;;

  link_names)
    # Library names with "&" and a code page 437 letter: the index links them as r&d.htm and,
    # with CHARSET=UTF-8, as caf%90.htm; the pages lie under the bytes those links stand for.
    printf 'library R&D\ntitle Research\nlibrary CAF\x90\ntitle Cafe\n' >"$work_root/names.txt"
    printf 'file R&D A.ZIP\ndate 2001-01-01\nfile CAF\x90 B.ZIP\ndate 2001-01-01\n' \
      >>"$work_root/names.txt"
    mkdir -p "$work_root/names"
    "$build_dir/btrutil" catalogue "$work_root/names.txt" "$work_root/names" >/dev/null
    mkdir -p "$work"
    printf 'WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nCHARSET=UTF-8\n' >"$work/qx_www.cfg"
    nightly "$work_root/names" "$work" "$live"
    expect_published "link names"
    [[ $out == *"(2 library pages)"* ]] || fail "link names: $out"
    grep -qF 'HREF="libs/caf%90.htm"' "$live/index.htm" || fail "no percent-encoded link"
    [[ -f $live/libs/$'caf\x90'.htm && -f "$live/libs/r&d.htm" ]] || fail "the pages are missing"
    ;;

  arguments)
    # Wrong usage: exit 2, what was wrong on the first line and the usage after it; nothing is
    # touched. In the arguments B, W and L stand for BOARD, WORK and LIVE, and ";" parts them.
    new_work "$work"
    mkdir -p "$work/site" "$work_root/old"
    echo mine >"$work/site/marker"
    ln -s "$work_root/old" "$live"
    lf=$'\n'
    usage_cases=(
      "--keep|--keep needs a number from 1"
      "--keep;0;B;W;L|--keep needs a number from 1, not '0'"
      "--keep;000;B;W;L|--keep needs a number from 1, not '000'"
      "--keep;-1;B;W;L|--keep needs a number from 1, not '-1'"
      "--keep;1000000000;B;W;L|--keep needs a number from 1, not '1000000000'"
      "--keep=2x;B;W;L|--keep needs a number from 1, not '2x'"
      "--max-age;5;B;W;L|--max-age goes with --status"
      "--status;--max-age;0;W|--max-age needs a number of hours from 1, not '0'"
      "--status|--status needs WORK, and nothing else"
      "--status;W;L|--status needs WORK, and nothing else"
      "--status;--strict;W|--status takes no --keep, --strict or --catalogue"
      "--status;--keep;3;W|--status takes no --keep, --strict or --catalogue"
      "--catalogue|--catalogue needs a folder"
      "--catalogue=;B;W;L|--catalogue needs a folder"
      "--bogus;B;W;L|unknown option --bogus"
      "B;W|BOARD, WORK and LIVE are needed"
      "B;W;L;L|too many arguments: BOARD, WORK and LIVE are all"
      ";W;L|BOARD is empty"
      "B;;L|WORK is empty"
      "B;W;|LIVE is empty"
      "B;W;L/|LIVE ends with /: give the symbolic link itself"
      "B;W${lf};L|argument 2 holds a line feed or another control character"
      "B;W;L${lf}|argument 3 holds a line feed or another control character"
      $'B\t;W;L|argument 1 holds a line feed or another control character'
      $'--keep;2\r;B;W;L|argument 2 holds a line feed or another control character'
      $'--catalogue;x\033y;B;W;L|argument 2 holds a line feed or another control character'
    )
    for entry in "${usage_cases[@]}"; do
      message=${entry##*|}
      IFS=';' read -r -d '' -a words <<<"${entry%|*};" || true
      args=()
      for word in "${words[@]}"; do
        word=${word/#B/$board}
        word=${word/#W/$work}
        word=${word/#L/$live}
        args+=("$word")
      done
      unset 'args[${#args[@]}-1]'
      nightly "${args[@]}"
      shown=${entry%|*}
      [[ $status == 2 ]] || fail "'$shown': exit code $status, expected 2"
      [[ $err == "qx_www-nightly: $message"$'\n'"usage: qx_www-nightly [--keep N] [--strict] [--catalogue DIR] BOARD WORK LIVE"$'\n'* ]] ||
        fail "'$shown': standard error is '$err'"
      [[ -z $out ]] || fail "'$shown': standard output is '$out'"
      [[ $(cat "$work/site/marker" 2>/dev/null) == mine && ! -e $work/.qx_www-nightly.status ]] ||
        fail "'$shown': WORK was touched"
      [[ $(readlink "$live") == "$work_root/old" ]] || fail "'$shown': LIVE was touched"
    done
    # --help and --version answer on standard output.
    nightly --version
    [[ $status == 0 && $out == "qx_www-nightly ${QX_VERSION:?}" && -z $err ]] || fail "--version: $status '$out' '$err'"
    nightly --help
    [[ $status == 0 && $out == "usage: qx_www-nightly "* && -z $err ]] || fail "--help: $status '$out' '$err'"
    ;;

  status | warnings)
    # The status line after each kind of run, and what --status says about it. Times come from
    # QX_NIGHTLY_NOW; the site published at 04:30:00 on 1 May 2030 is named by it.
    new_work "$work"
    status_file=$work/.qx_www-nightly.status
    # --status: sets status and out.
    check_status() {
      local what=$1 expected_code=$2
      shift 2
      nightly --status "$@" "$work"
      [[ $status == "$expected_code" ]] || fail "$what: --status exit code $status, expected $expected_code: $out"
      [[ -z $err ]] || fail "$what: --status wrote on standard error: $err"
    }
    # The status file: one line, CR LF.
    expect_status_line() {
      [[ $(cat "$status_file" 2>/dev/null) == "$2"$'\r' ]] ||
        fail "$1: the status line is '$(cat -A "$status_file" 2>/dev/null)', expected '$2'"
    }
    site1=$work/sites/20300501-043000
    if [[ $case_name == status ]]; then
      check_status "no run yet" 1
      [[ $out == "qx_www-nightly: no run recorded in $work" ]] || fail "no run yet: '$out'"
      QX_NIGHTLY_NOW='2030-05-01 04:30:00' nightly "$board" "$work" "$live"
      expect_published "publish"
      expect_status_line "publish" "2030-05-01T04:30:00Z published $site1"
      # The live site's age against --max-age (48 hours unless given).
      ages=(
        '2030-05-01 05:45:00||0|1 hours old'
        '2030-05-03 04:30:00||0|48 hours old'
        '2030-05-03 04:30:01||3|48 hours old, older than 48 hours'
        '2030-05-03 06:00:00|--max-age;50|0|49 hours old'
        '2030-05-03 06:40:00|--max-age=0002|3|50 hours old, older than 2 hours'
      )
      for entry in "${ages[@]}"; do
        IFS='|' read -r now options code text <<<"$entry"
        IFS=';' read -r -a option_words <<<"$options"
        QX_NIGHTLY_NOW=$now check_status "at $now" "$code" "${option_words[@]}"
        [[ $out == "2030-05-01T04:30:00Z published $site1"$'\n'"live site $site1 at $live: $text" ]] ||
          fail "at $now: --status says '$out'"
      done
      # No live site: exit 3.
      mv "$live" "$work_root/live.aside"
      QX_NIGHTLY_NOW='2030-05-01 05:00:00' check_status "no live site" 3
      [[ $out == *$'\n'"no live site: $live is not a symbolic link to a folder" ]] || fail "no live site: '$out'"
      mv "$work_root/live.aside" "$live"
      # A refused run: exit 1, the live site still told.
      cp "$work/qx_www.cfg" "$work/qx_www.cfg.good"
      sed -i 's/^LIBLIST=.*$//' "$work/qx_www.cfg"
      QX_NIGHTLY_NOW='2030-05-02 04:30:00' nightly "$board" "$work" "$live"
      [[ $status == 1 ]] || fail "refused run: exit code $status"
      expect_status_line "refused run" "2030-05-02T04:30:00Z refused: LIBLIST is not set in $work/qx_www.cfg: qx_www wrote the index page as $work/site/(null)"
      QX_NIGHTLY_NOW='2030-05-02 05:30:00' check_status "after a refused run" 1
      [[ $out == *"refused: LIBLIST is not set"*$'\n'"live site $site1 at $live: 25 hours old" ]] ||
        fail "after a refused run: '$out'"
      mv "$work/qx_www.cfg.good" "$work/qx_www.cfg"
      # A refusal found after the lock is taken is recorded too; one by the lock is not.
      QX_NIGHTLY_NOW='2030-05-02 06:00:00' nightly "$work_root/nothing" "$work" "$live"
      expect_status_line "no BOARD" "2030-05-02T06:00:00Z refused: BOARD $work_root/nothing is not a folder"
      sleep 300 &
      holder=$!
      mkdir "$work/.qx_www-nightly.lock"
      printf '%s\r\n' "$holder" >"$work/.qx_www-nightly.lock/pid"
      cp "$status_file" "$work_root/status.before"
      QX_NIGHTLY_NOW='2030-05-02 07:00:00' nightly "$board" "$work" "$live"
      expect_refused "lock held" "$site1" "another qx_www-nightly (process $holder) is working in $work"
      cmp -s "$status_file" "$work_root/status.before" || fail "a run refused by the lock wrote the status"
      kill "$holder"
      wait "$holder" 2>/dev/null
      # The holder is gone: its lock is stale, and the next run takes it over.
      QX_NIGHTLY_NOW='2030-05-02 08:00:00' nightly "$board" "$work" "$live"
      expect_published "stale lock"
      [[ ! -e $work/.qx_www-nightly.lock ]] || fail "the stale lock stayed"
    else
      # Warnings: problems qx_www worked around. A board whose catalogue holds a description
      # line too long, and a configuration whose head and master lists are missing (the log
      # writes "Could not stat PATH" without a line end, so they share a line); an unset foot
      # ("(null)") is no warning. Then a qx_www beside the script adds a library it skipped.
      long=$(printf 'x%.0s' $(seq 230))
      printf 'library GOOD\ntitle Good\nfile GOOD A.ZIP\ndate 2001-01-01\ndescription %s\n' \
        "$long" >"$work_root/warn.txt"
      mkdir -p "$work_root/warnboard"
      "$build_dir/btrutil" catalogue "$work_root/warn.txt" "$work_root/warnboard" >/dev/null
      printf 'WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nLIBHEAD=nohead.htm\nASCMFL=none.txt\nZIPMFL=none.zip\n' \
        >"$work/qx_www.cfg"
      first='Could not stat none.txt'
      for count in 4 5; do
        if ((count == 5)); then
          mv "$bin/qx_www" "$bin/qx_www.real"
          printf '#!/bin/sh\n"%s" "$@"\ns=$?\nprintf "Skipped library with unsafe name: A/B\\r\\n" >>qx_www.log\nexit $s\n' \
            "$bin/qx_www.real" >"$bin/qx_www"
          chmod +x "$bin/qx_www"
        fi
        site=$work/sites/20300501-04300$count
        QX_NIGHTLY_NOW="2030-05-01 04:30:0$count" nightly "$work_root/warnboard" "$work" "$live"
        [[ $status == 0 ]] || fail "$count warnings: exit code $status: $err"
        [[ $out == "qx_www-nightly: published $site (1 library pages) at $live with $count warnings: $first" ]] ||
          fail "$count warnings: standard output is '$out'"
        [[ $err == "qx_www-nightly: warning: the site was published with $count warnings, the first: $first; see $work/qx_www.log" ]] ||
          fail "$count warnings: standard error is '$err'"
        expect_status_line "$count warnings" "2030-05-01T04:30:0${count}Z published $site with $count warnings: $first"
        QX_NIGHTLY_NOW='2030-05-01 05:00:00' check_status "$count warnings" 0
      done
      mv "$bin/qx_www.real" "$bin/qx_www"
      # One warning.
      printf 'WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\nFILEFOOT=nofoot.htm\n' >"$work/qx_www.cfg"
      QX_NIGHTLY_NOW='2030-05-01 04:40:00' nightly "$board" "$work" "$live"
      [[ $status == 0 && $out == *" at $live with 1 warning: Could not open FILEFOOT: nofoot.htm" ]] ||
        fail "one warning: $status '$out'"
      # --strict refuses them.
      QX_NIGHTLY_NOW='2030-05-01 04:50:00' nightly --strict "$board" "$work" "$live"
      expect_refused "--strict" "$work/sites/20300501-044000" \
        "qx_www-nightly: 1 warning and --strict: Could not open FILEFOOT: nofoot.htm; nothing published"
      expect_status_line "--strict" "2030-05-01T04:50:00Z refused: 1 warning and --strict: Could not open FILEFOOT: nofoot.htm"
      QX_NIGHTLY_NOW='2030-05-01 05:00:00' check_status "--strict" 1
      # Without warnings --strict publishes.
      new_work "$work"
      QX_NIGHTLY_NOW='2030-05-01 05:10:00' nightly --strict "$board" "$work" "$live"
      expect_published "--strict without warnings"
      expect_status_line "--strict without warnings" "2030-05-01T05:10:00Z published $work/sites/20300501-051000"
    fi
    ;;

  dos_paths)
    # A configuration written on the DOS host: paths with "\" and in upper case, read as qx_www
    # reads them, so the job's checks agree with the run and the site is the demo's own; a drive
    # letter makes a head unset (one warning, the log's line) and a WEBSUB or LIBLIST refused.
    dos_cases=(
      'LIBHEAD=HEADS\LIBHEAD.HTM|heads/libhead.htm|'
      'LIBHEAD=heads\libhead.htm|HEADS/LIBHEAD.HTM|'
      'FILEFOOT=Heads\FileFoot.htm|heads/filefoot.htm|'
      'NEWHEAD=HEADS\NEWHEAD.HTM|heads/newhead.htm|'
      'WEBSUB=web\site|web|'
      'FILEHEAD=C:\BBS\FILEHEAD.HTM||Drive letter in FILEHEAD=C:\BBS\FILEHEAD.HTM: give a path on this machine'
      'LIBLIST=C:\BBS\INDEX.HTM||refused: begins with a drive letter'
      'WEBSUB=D:\WWW||refused: begins with a drive letter'
    )
    mkdir -p "$work_root/old"
    for entry in "${dos_cases[@]}"; do
      IFS='|' read -r setting moved expected <<<"$entry"
      key=${setting%%=*}
      new_work "$work"
      if [[ -n $moved && $key != WEBSUB ]]; then
        demo_name=$(tr 'A-Z' 'a-z' <<<"${moved##*/}")
        mkdir -p "$work/${moved%/*}"
        mv "$work/$demo_name" "$work/$moved"
      elif [[ $key == WEBSUB && -n $moved ]]; then
        mkdir -p "$work/$moved"
      fi
      { grep -v "^$key=" "$source_dir/examples/demo/qx_www.cfg"; printf '%s\r\n' "$setting"; } >"$work/qx_www.cfg"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      if [[ $expected == refused:* ]]; then
        expect_refused "$setting" "$work_root/old" "$setting in $work/qx_www.cfg ${expected#refused: }"
        continue
      fi
      if [[ -z $expected ]]; then
        expect_published "$setting"
        same_site "$live" "$setting"
      else
        [[ $status == 0 && $out == *" with 1 warning: $expected" && $err == *"$expected"* ]] ||
          fail "$setting: exit code $status, '$out', '$err'"
      fi
      grep -qF "${key}$(printf '%*s' $((12 - ${#key})) '')= |${setting#*=}|" "$work/qx_www.log" ||
        fail "$setting: the log does not echo it as configured"
    done
    ;;

  sqlite_forms)
    # The form of each catalogue file taken from BOARD, as the board (and qx_www) would read it:
    # the database, with the SQLite header, when it is not older than the Btrieve file or that
    # is absent. The databases hold a catalogue of their own (the demo and one more library with
    # a file), so that the site shows which form was read; each published site is compared with
    # qx_www's own from the forms expected, and WORK must hold those forms only.
    with_sqlite3
    forms=$work_root/forms
    mkdir -p "$forms/b"
    { cat "$source_dir/examples/demo/catalogue.txt"
      printf '\nlibrary extra\ntitle Uploaded since\n\nfile extra LATEST.ZIP\ndate 2003-03-03\nsize 1000\ndescription Uploaded to the database only\n'
    } >"$forms/b/catalogue.txt"
    "$build_dir/btrutil" catalogue "$forms/b/catalogue.txt" "$forms/b" \
      "$source_dir/examples/demo/galfilf.des" "$source_dir/examples/demo/galfill.des" >/dev/null ||
      fail "btrutil catalogue of the databases' catalogue"
    make_sqlite_form "$forms/b/galfilf.dat" "$forms/f.db"
    make_sqlite_form "$forms/b/galfill.dat" "$forms/l.db" --version 2
    make_sqlite_form "$forms/b/galfilf.dat" "$forms/fw.db" --journal wal
    head -c 4096 /dev/urandom >"$forms/junk"
    declare -A form_file=([fdat]=$reference/galfilf.dat [ldat]=$reference/galfill.dat
      [fdb]=$forms/f.db [ldb]=$forms/l.db [fwal]=$forms/fw.db [junk]=$forms/junk)
    # BOARD's files as NAME=SOURCE@SECONDS (after a fixed time; a fraction sets nanoseconds),
    # and the forms read (galfilf galfill), or the refusal.
    form_cases=(
      'DAT newer|GALFILF.DAT=fdat@10 GALFILF.DB=fdb@0 GALFILL.DAT=ldat@10 GALFILL.DB=ldb@0|dat dat'
      'DB newer|GALFILF.DAT=fdat@0 GALFILF.DB=fdb@10 GALFILL.DAT=ldat@0 GALFILL.DB=ldb@10|db db'
      'same time|GALFILF.DAT=fdat@5 GALFILF.DB=fdb@5 GALFILL.DAT=ldat@5 GALFILL.DB=ldb@5|db db'
      'DAT a nanosecond newer|GALFILF.DAT=fdat@5.000000001 GALFILF.DB=fdb@5 GALFILL.DAT=ldat@5 GALFILL.DB=ldb@5.000000001|dat db'
      'only DB|GALFILF.DB=fdb@0 GALFILL.DB=ldb@0|db db'
      'only DAT|GALFILF.DAT=fdat@0 GALFILL.DAT=ldat@0|dat dat'
      'each its own|GALFILF.DAT=fdat@0 GALFILF.DB=fdb@10 GALFILL.DAT=ldat@10 GALFILL.DB=ldb@0|db dat'
      'lower-case extension|GALFILF.DAT=fdat@0 GALFILF.db=fdb@10 GALFILL.DAT=ldat@0 GALFILL.db=ldb@10|db db'
      'lower-case names|galfilf.dat=fdat@0 galfilf.db=fdb@10 galfill.dat=ldat@10 galfill.DB=ldb@0|db dat'
      'upper-case extension beside lower-case names|galfilf.dat=fdat@0 galfilf.DB=fdb@10 galfill.dat=ldat@0 Galfill.Db=ldb@10|db db'
      'DB without the SQLite header|GALFILF.DAT=fdat@0 GALFILF.DB=junk@10 GALFILL.DAT=ldat@0 GALFILL.DB=ldb@10|dat db'
      'WAL database at rest|GALFILF.DB=fwal@0 GALFILL.DAT=ldat@0|db dat'
      'DB without the header and no DAT|GALFILF.DB=junk@0 GALFILL.DAT=ldat@0|refused: holds no galfilf.dat and no galfilf.db'
      'two DBs in letter case|GALFILF.DAT=fdat@0 GALFILF.DB=fdb@10 Galfilf.Db=fdb@10 GALFILL.DAT=ldat@0|refused: holds several files named galfilf.db in different letter case'
    )
    board=$work_root/forms_board
    mkdir -p "$work_root/old"
    for entry in "${form_cases[@]}"; do
      IFS='|' read -r name files expected <<<"$entry"
      rm -rf "$board"
      mkdir -p "$board"
      for file in $files; do
        target=${file%%=*}
        source=${file#*=}
        seconds=${source#*@}
        source=${form_file[${source%@*}]}
        cp "$source" "$board/$target"
        touch -d "@$((1600000000 + ${seconds%%.*}))${seconds#"${seconds%%.*}"}" "$board/$target"
      done
      before=$(cd "$board" && stat -c %.9Y . && ls -lA --time-style=full-iso && md5sum *)
      new_work "$work"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      [[ $(cd "$board" && stat -c %.9Y . && ls -lA --time-style=full-iso && md5sum *) == "$before" ]] ||
        fail "$name: BOARD changed: $(ls -la "$board")"
      if [[ $expected == refused:* ]]; then
        expect_refused "$name" "$work_root/old" "${expected#refused: }"
        continue
      fi
      expect_published "$name"
      read -r f_form l_form <<<"$expected"
      copies=()
      for pair in "galfilf:$f_form" "galfill:$l_form"; do
        base=${pair%:*}
        form=${pair#*:}
        # The file read, as the case expects it: the one of that form in BOARD.
        for file in $files; do
          target=${file%%=*}
          lower=$(tr 'A-Z' 'a-z' <<<"$target")
          [[ $lower == "$base.$form" && ${file#*=} != junk@* ]] && source=$board/$target
        done
        copies+=("$base.$form=$source")
        other=dat
        [[ $form == dat ]] && other=db
        left=$(cd "$work" && ls | grep -i "^$base\.$other\$")
        [[ -z $left ]] || fail "$name: WORK holds $left beside the copy of the $form form"
        if [[ $form == dat ]]; then
          cmp -s "$source" "$work/$base.dat" || fail "$name: $work/$base.dat is not $source"
          [[ $(stat -c %.9Y "$source") == $(stat -c %.9Y "$work/$base.dat") ]] ||
            fail "$name: the copy of $source lost its time"
        else
          [[ -f $work/$base.db && $(dump_of "$work/$base.db") == "$(dump_of "$source")" ]] ||
            fail "$name: $work/$base.db is not a copy of $source"
        fi
      done
      own_site "$work_root/own" "$work" "$build_dir/qx_www" "${copies[@]}"
      same_site "$live" "$name" "$work_root/own/site"
      grep -q '^Reading ' "$work/qx_www.log" && fail "$name: qx_www chose between two forms in WORK"
    done
    # A copy of the other form left in WORK by an earlier run (or put there) is not read: the
    # board has only its Btrieve files now.
    new_work "$work"
    cp "$forms/f.db" "$work/GALFILF.DB"
    cp "$forms/l.db" "$work/galfill.db"
    nightly "$work_root/board" "$work" "$live"
    expect_published "databases left in WORK"
    same_site "$live" "databases left in WORK"
    [[ -z $(cd "$work" && ls | grep -i '\.db$') ]] || fail "the databases left in WORK are still there"
    ;;

  search_checks)
    # The search page and the parts of its index, checked before publishing when the run wrote
    # them. qx_www with small index parts (build/tests/qx_www_small_parts) on a catalogue whose
    # words are common enough to make busy beginnings of several chunks; a qx_www beside the
    # script damages what it wrote, as each case says, and the run must be refused with the line.
    printf 'library common\ntitle Common files\n' >"$work_root/common.txt"
    for i in $(seq 5000); do
      printf 'file common C%05d.ZIP\ndate 2001-01-01\ndescription Common compressed file %d\n' "$i" "$i"
    done >>"$work_root/common.txt"
    mkdir -p "$work_root/common"
    "$build_dir/btrutil" catalogue "$work_root/common.txt" "$work_root/common" >/dev/null ||
      fail "btrutil catalogue of the common files"
    small=$build_dir/tests/qx_www_small_parts
    search_work() {
      new_work "$work"
      rm -f "$work"/*.htm
      printf "WEBSUB=site\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nSEARCH=YES\r\n$1" >"$work/qx_www.cfg"
      printf '<P>The board&#39;s foot.</P>\r\n</BODY></HTML>\r\n' >"$work/foot.htm"
    }
    # A qx_www beside the script that runs the small-parts one, then COMMAND in WORK (sed by its
    # full path: the script's PATH holds coreutils only).
    sed=$(command -v sed)
    damaging_qx_www() {
      printf '#!/bin/sh\n"%s" "$@"\ns=$?\n%s\nexit $s\n' "$small" "${1//sed /$sed }" >"$bin/qx_www"
      chmod +x "$bin/qx_www"
    }
    # Feet as SEARCHFOOT names them, each copied whole into the page: CR LF lines, LF lines with a
    # lone CR and no last line end, a Ctrl-Z and what follows it, an empty file.
    mkdir -p "$work_root/old"
    foot_cases=(
      'crlf|<P>Foot</P>\r\n</BODY></HTML>\r\n'
      'lf, a lone cr, no last line end|<P>a\rb</P>\n\n</BODY></HTML>'
      'ctrl-z|<P>Foot</P>\r\n</BODY></HTML>\r\n\032<P>not copied</P>\r\n'
      'ctrl-z in a line|<P>Foot</P>\r\n</BODY></HTML>\032 not copied\r\n'
      'empty|'
    )
    damaging_qx_www :
    for entry in "${foot_cases[@]}"; do
      name=${entry%%|*}
      search_work 'SEARCHFOOT=foot.htm\r\n'
      printf "${entry#*|}" >"$work/foot.htm"
      ln -sfn "$work_root/old" "$live"
      nightly "$work_root/common" "$work" "$live"
      expect_published "foot: $name"
      own_site "$work_root/own" "$work" "$small" "galfilf.dat=$work_root/common/galfilf.dat" \
        "galfill.dat=$work_root/common/galfill.dat"
      same_site "$live" "foot: $name" "$work_root/own/site"
    done
    # What the index holds: busy beginnings of several chunks, word parts, blocks.
    index=$live/find-files/index.js
    grep -q '\["common",4,5000,3,"c6"\]' "$index" && [[ -f $live/find-files/uc6-2.js && -f $live/find-files/w20.js &&
      -f $live/find-files/e624.js && ! -f $live/find-files/e625.js ]] ||
      fail "the index is not as the cases below expect: $(head -c 300 "$index")"
    part=$work/site/find-files
    search_cases=(
      'foot|rm site/find-files.htm|the run wrote no search page'
      'foot|: >site/find-files.htm|the search page '"$work"'/site/find-files.htm is empty'
      "foot|sed -i '/<PRE ID=/,\$d' site/find-files.htm|is incomplete (its results and its script are missing)"
      "foot|sed -i '/^<\\/SCRIPT>/,\$d' site/find-files.htm|is incomplete (its script has no end)"
      "foot|sed -i '/^<A HREF=\"http:/d' site/find-files.htm|is incomplete (its credit lines are cut)"
      "foot|sed -i '/^<HR>/d' site/find-files.htm|is incomplete (it does not end with <HR> and the foot $work/foot.htm)"
      "foot|sed -i '\$d' site/find-files.htm|is incomplete (it does not end with the foot $work/foot.htm as it stands)"
      "foot|truncate -s -2 site/find-files.htm|is incomplete (it does not end with the foot $work/foot.htm as it stands)"
      "foot|sed -i 's/foot\\./Foot./' site/find-files.htm|is incomplete (it does not end with the foot $work/foot.htm as it stands)"
      'foot|printf x >>site/find-files.htm|is incomplete (it goes on after its end)'
      "none|sed -i '\$d' site/find-files.htm|is incomplete (it does not end with </BODY></HTML>)"
      'none|truncate -s -1 site/find-files.htm|is incomplete (it does not end with </BODY></HTML>)'
      "none|printf '<P>more</P>\\r\\n' >>site/find-files.htm|is incomplete (it goes on after its end)"
      'none|rm site/find-files/index.js|the run wrote no search index '"$part"'/index.js'
      'none|truncate -s -3 site/find-files/index.js|the search index '"$part"'/index.js is damaged (it is not the list of its parts)'
      "none|sed -i 's/,b:8,/,b:0,/' site/find-files/index.js|is damaged (it is not the list of its parts)"
      "none|sed -i 's/\\],s:\\[/,s:[/' site/find-files/index.js|is damaged (it is not the list of its parts)"
      "none|sed -i 's/,3,\"c6\"/,3x,\"c6\"/' site/find-files/index.js|is damaged (it is not the list of its parts)"
      "none|sed -i 's/,3,\"c6\"/,3,\"c6\\/\"/' site/find-files/index.js|is damaged (it is not the list of its parts)"
      "none|sed -i 's/,d:\\[/,e:[/' site/find-files/index.js|is damaged (it is not the list of its parts)"
      'none|rm site/find-files/w20.js|the search index '"$part"' has no part w20.js, which its list names'
      'none|rm site/find-files/w0.js|has no part w0.js'
      'none|rm site/find-files/uc6-2.js|has no part uc6-2.js'
      'none|rm site/find-files/e624.js|has no part e624.js'
      'none|mv site/find-files/e300.js site/find-files/e300.jsx|has no part e300.js'
      'none|truncate -s -1 site/find-files/e100.js|the search index'"'"'s part '"$part"'/e100.js is cut short or damaged'
      'none|: >site/find-files/w3.js|part '"$part"'/w3.js is cut short or damaged'
      "none|sed -i 's/^qx_find_part(/qx_find_part /' site/find-files/uc6-1.js|part $part/uc6-1.js is cut short or damaged"
      "none|printf '\\n' >>site/find-files/e0.js|part $part/e0.js is cut short or damaged"
      'none|head -c 100 site/find-files/e624.js >x && mv x site/find-files/e624.js|part '"$part"'/e624.js is cut short or damaged'
    )
    for entry in "${search_cases[@]}"; do
      IFS='|' read -r with damage expected <<<"$entry"
      [[ $with == foot ]] && search_work 'SEARCHFOOT=foot.htm\r\n' || search_work ''
      damaging_qx_www "$damage"
      ln -sfn "$work_root/old" "$live"
      nightly "$work_root/common" "$work" "$live"
      expect_refused "$damage" "$work_root/old" "$expected" "$work/qx_www.log"
    done
    # Not written, so not checked: SEARCH=NO, and a LIBLIST that names the search page.
    damaging_qx_www 'rm -rf site/find-files'
    for setting in 'SEARCH=NO' 'LIBLIST=find-files.htm'; do
      search_work "$setting\r\n"
      nightly "$work_root/common" "$work" "$live"
      [[ $status == 0 && -z $err && $out == *" (1 library pages) at $live" ]] ||
        fail "$setting: exit code $status, '$out', '$err'"
    done
    # A foot that cannot be opened is a warning (the page ends as it does without a foot).
    damaging_qx_www :
    search_work 'SEARCHFOOT=nofoot.htm\r\n'
    nightly "$work_root/common" "$work" "$live"
    [[ $status == 0 && $out == *" with 1 warning: Could not open SEARCHFOOT: nofoot.htm" ]] ||
      fail "a missing foot: exit code $status, '$out', '$err'"
    ;;

  sqlite_writer)
    # The board writes its database while the job copies it, from a process of its own, in
    # batches of 7 files added to the library NEW, one transaction each: with a rollback journal,
    # a batch every 10 ms (more often than a whole copy takes, so that the copy begins again at
    # each) and every 200 ms; in WAL mode, back to back. The board's commits go on (none waits a
    # second), the run publishes, and the site is that of one state of the database: whole
    # batches, from the first on, and equal to qx_www's own from the job's copy.
    with_sqlite3
    batch=7
    printf 'library BASE\ntitle Base\nlibrary NEW\ntitle New uploads\n' >"$work_root/base.txt"
    for i in $(seq 0 14999); do
      printf 'file BASE B%07d.ZIP\ndate 2001-01-01\ndescription An old file\n' "$i"
    done >>"$work_root/base.txt"
    # The files the board adds, in a database of their own.
    printf 'library NEW\ntitle New uploads\n' >"$work_root/pending.txt"
    for i in $(seq 1 20000); do
      printf 'file NEW N%07d.ZIP\ndate 2002-02-02\ndescription Uploaded while the site was made\n' "$i"
    done >>"$work_root/pending.txt"
    mkdir -p "$work_root/base" "$work_root/pending"
    "$build_dir/btrutil" catalogue "$work_root/base.txt" "$work_root/base" >/dev/null &&
      "$build_dir/btrutil" catalogue "$work_root/pending.txt" "$work_root/pending" >/dev/null ||
      fail "btrutil catalogue of the base and pending files"
    make_sqlite_form "$work_root/pending/galfilf.dat" "$work_root/pending.db"
    board=$work_root/writing_board
    # A board adding the pending files to DB, a batch a transaction, PAUSE seconds apart, from
    # one sqlite3 process, until the file STOP is made; sqlite3's timer times each statement.
    pacing_board() {
      local k=0
      {
        printf ".timeout 10000\nATTACH '%s' AS p;\n.timer on\n" "$work_root/pending.db"
        while [[ ! -e $work_root/stop ]]; do
          printf 'BEGIN IMMEDIATE;\nINSERT INTO main.data_t(data, key_0, key_1) SELECT data, key_0, key_1 FROM p.data_t ORDER BY key_0 LIMIT %d OFFSET %d;\nCOMMIT;\n' \
            "$batch" $((k * batch))
          k=$((k + 1))
          ((k >= 3)) && : >"$work_root/ready"
          sleep "$2"
        done
      } | sqlite3 -batch "$1" >"$work_root/board.times" 2>&1
      # The files committed and the longest transaction, in microseconds, as sqlite_board says.
      printf '%s %s\n' "$(sqlite3 "$1" "SELECT count(*) FROM data_t WHERE id > 15000")" \
        "$(awk '/^Run Time: real/ { t += $4; if (++n % 3 == 0) { if (t > m) m = t; t = 0 } }
          END { printf "%d", m * 1000000 }' "$work_root/board.times")" >"$work_root/board.out"
      ! grep -v '^Run Time: ' "$work_root/board.times"
    }
    for writing in delete:0.01 delete:0.2 wal:board; do
      journal=${writing%:*}
      rm -rf "$board" "$work_root/ready" "$work_root/stop"
      mkdir -p "$board"
      make_sqlite_form "$work_root/base/galfilf.dat" "$board/GALFILF.DB" --journal "$journal"
      cp "$work_root/base/galfill.dat" "$board/GALFILL.DAT"
      if [[ ${writing#*:} == board ]]; then
        "$build_dir/tests/sqlite_board" "$board/GALFILF.DB" "$batch" "$work_root/ready" \
          >"$work_root/board.out" &
      else
        pacing_board "$board/GALFILF.DB" "${writing#*:}" &
      fi
      writer=$!
      for _ in $(seq 1000); do
        [[ -e $work_root/ready ]] && break
        sleep 0.01
      done
      [[ -e $work_root/ready ]] || fail "$writing: the board did not begin writing"
      new_work "$work"
      printf 'WEBSUB=site\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\n' >"$work/qx_www.cfg"
      rm -f "$live"
      start=$(date +%s.%N)
      nightly "$board" "$work" "$live"
      echo "$writing: the run took $(echo "$(date +%s.%N) - $start" | bc) s"
      # The board goes on a little longer, so that it has committed more than the copy holds.
      sleep 0.5
      : >"$work_root/stop"
      [[ ${writing#*:} == board ]] && kill -TERM "$writer"
      wait "$writer" ||
        fail "$writing: the board's writing failed: $(grep -v '^Run Time: ' "$work_root/board.times" 2>/dev/null | head -3)"
      committed=0 longest=0
      read -r committed longest <"$work_root/board.out"
      echo "$writing: the board committed $committed files, its longest transaction took $longest us"
      expect_published "$writing"
      ((longest < 1000000)) || fail "$writing: a transaction of the board took $longest us"
      mapfile -t listed < <(grep -o 'N[0-9]\{7\}\.ZIP' "$live/libs/new.htm" 2>/dev/null | sort -u)
      count=${#listed[@]}
      if ((count > 0 && count % batch == 0 && count < committed)); then
        [[ ${listed[0]} == N0000001.ZIP && ${listed[count - 1]} == $(printf 'N%07d.ZIP' "$count") ]] ||
          fail "$writing: the new files listed are not the first $count: ${listed[0]} to ${listed[count - 1]}"
      else
        fail "$writing: the site lists $count new files of $committed committed"
      fi
      grep -q 'B0014999\.ZIP' "$live/libs/base.htm" || fail "$writing: the base library is not whole"
      own_site "$work_root/own" "$work" "$build_dir/qx_www" "galfilf.db=$work/galfilf.db" \
        "galfill.dat=$board/GALFILL.DAT"
      same_site "$live" "$writing" "$work_root/own/site"
    done
    ;;

  sqlite_refusals | sqlite_locked)
    # A board whose galfilf.dat is in the SQLite form: refused without the sqlite3 command, with
    # a database sqlite3 can copy but qx_www refuses (its schema's version 4), and with one
    # held locked by the board (a rollback journal, an exclusive transaction longer than the
    # job's three tries).
    board=$work_root/db_board
    mkdir -p "$board" "$work_root/old"
    make_sqlite_form "$reference/galfilf.dat" "$board/GALFILF.DB"
    cp "$reference/galfill.dat" "$board/GALFILL.DAT"
    new_work "$work"
    ln -sfn "$work_root/old" "$live"
    nightly "$board" "$work" "$live"
    expect_refused "no sqlite3" "$work_root/old" \
      "qx_www-nightly: $board/GALFILF.DB is the SQLite form the board reads, and copying it needs the sqlite3 command (Debian's package sqlite3), which is not on PATH; nothing published"
    [[ -z $(cd "$work" && ls | grep -i '^galfil') ]] || fail "no sqlite3: a catalogue file was copied"
    with_sqlite3
    sqlite3 "$board/GALFILF.DB" 'UPDATE metadata_t SET version = 4' || fail "the version not changed"
    nightly "$board" "$work" "$live"
    expect_refused "version 4" "$work_root/old" "qx_www stopped on a fatal error (exit code 90)" \
      'ON FILE "galfilf.db"' "read from $board/GALFILF.DB: check it with btrutil verify, rebuild it outside BOARD"
    sqlite3 "$board/GALFILF.DB" 'UPDATE metadata_t SET version = 3'
    if [[ $case_name == sqlite_locked ]]; then
      # The board holds its database in an exclusive transaction for longer than the three
      # tries wait (2, 10 and 10 seconds, a second apart), until its input is closed.
      mkfifo "$work_root/holding"
      sqlite3 "$board/GALFILF.DB" <"$work_root/holding" >/dev/null 2>&1 &
      holder=$!
      exec 7>"$work_root/holding"
      printf 'BEGIN EXCLUSIVE;\n' >&7
      sleep 1
      start=$(date +%s)
      nightly "$board" "$work" "$live"
      echo "refused after $(($(date +%s) - start)) s"
      expect_refused "locked" "$work_root/old" \
        "cannot copy $board/GALFILF.DB with sqlite3's .backup: database is locked (tried 3 times)"
      exec 7>&-
      wait "$holder"
      [[ -z $(ls -A "$work" | grep '^\.galfil') ]] || fail "locked: a part of a copy was left in WORK: $(ls -A "$work" | grep '^\.galfil')"
    fi
    # Released, the board's database publishes.
    nightly "$board" "$work" "$live"
    expect_published "a good database"
    own_site "$work_root/own" "$work" "$build_dir/qx_www" "galfilf.db=$board/GALFILF.DB" \
      "galfill.dat=$board/GALFILL.DAT"
    same_site "$live" "a good database" "$work_root/own/site"
    ;;

  sqlite_catalogue)
    # --catalogue DIR with the SQLite form: the form of each file DIR holds is chosen among DIR's
    # files alone, a BOARD file newer than DIR's still a warning; and the README's recipe for a
    # damaged database rebuilds it outside BOARD, for --catalogue to publish.
    with_sqlite3
    board=$work_root/db_board
    dir=$work_root/dir
    mkdir -p "$board" "$dir" "$work_root/old"
    make_sqlite_form "$reference/galfilf.dat" "$work_root/galfilf.db"
    make_sqlite_form "$reference/galfill.dat" "$work_root/galfill.db"
    # DIR's files as NAME=FILE@SECONDS; BOARD holds GALFILF.DAT at 0 s and GALFILF.DB at 20 s.
    catalogue_cases=(
      "a Btrieve file older than BOARD's database|galfilf.dat=$reference/galfilf.dat@10|galfilf.dat=$dir/galfilf.dat|$board/GALFILF.DB is newer than $dir/galfilf.dat, which --catalogue takes in its place"
      "a database|GALFILF.DB=$work_root/galfilf.db@30|galfilf.db=$dir/GALFILF.DB|"
      "both, the Btrieve file newer|galfilf.dat=$reference/galfilf.dat@31 galfilf.db=$work_root/galfilf.db@30|galfilf.dat=$dir/galfilf.dat|"
      "both, the database newer|galfilf.dat=$reference/galfilf.dat@30 galfilf.db=$work_root/galfilf.db@31|galfilf.db=$dir/galfilf.db|"
      "both databases|galfilf.db=$work_root/galfilf.db@30 galfill.db=$work_root/galfill.db@30|galfilf.db=$dir/galfilf.db galfill.db=$dir/galfill.db|"
    )
    for entry in "${catalogue_cases[@]}"; do
      IFS='|' read -r name files copies warning <<<"$entry"
      rm -rf "$board" "$dir"
      mkdir -p "$board" "$dir"
      cp -p "$reference/galfilf.dat" "$board/GALFILF.DAT"
      cp -p "$work_root/galfilf.db" "$board/GALFILF.DB"
      cp -p "$reference/galfill.dat" "$board/GALFILL.DAT"
      touch -d @1600000000 "$board/GALFILF.DAT" "$board/GALFILL.DAT"
      touch -d @1600000020 "$board/GALFILF.DB"
      for file in $files; do
        source=${file#*=}
        cp "${source%@*}" "$dir/${file%%=*}"
        touch -d "@$((1600000000 + ${source##*@}))" "$dir/${file%%=*}"
      done
      new_work "$work"
      ln -sfn "$work_root/old" "$live"
      nightly --catalogue "$dir" "$board" "$work" "$live"
      if [[ -n $warning ]]; then
        [[ $status == 0 && $out == *" from $dir ("*" with 1 warning: $warning" ]] ||
          fail "$name: exit code $status, '$out', '$err'"
      else
        expect_published "$name"
        [[ $out == *" from $dir ("* ]] || fail "$name: standard output is '$out'"
      fi
      [[ $copies == *galfill* ]] || copies+=" galfill.dat=$board/GALFILL.DAT"
      own=()
      for copy in $copies; do
        own+=("$copy")
        base=${copy%%=*}
        if [[ $base == *.dat ]]; then
          cmp -s "${copy#*=}" "$work/$base" || fail "$name: $work/$base is not ${copy#*=}"
        else
          [[ $(dump_of "$work/$base") == "$(dump_of "${copy#*=}")" ]] || fail "$name: $work/$base is not ${copy#*=}"
        fi
      done
      [[ $(cd "$work" && ls | grep -ic '^galfil') == 2 ]] || fail "$name: WORK holds $(cd "$work" && ls | grep -i '^galfil')"
      own_site "$work_root/own" "$work" "$build_dir/qx_www" "${own[@]}"
      same_site "$live" "$name" "$work_root/own/site"
    done

    # The board's database cut short: the copy fails and names the way out; the README's recipe
    # rebuilds what SQLite can read of it outside BOARD, and --catalogue publishes that.
    rm -rf "$board" "$dir"
    mkdir -p "$board"
    cp "$work_root/galfilf.db" "$board/GALFILF.DB"
    cp "$reference/galfill.dat" "$board/GALFILL.DAT"
    truncate -s 200000 "$board/GALFILF.DB"
    new_work "$work"
    ln -sfn "$work_root/old" "$live"
    nightly "$board" "$work" "$live"
    expect_refused "a database cut short" "$work_root/old" \
      "cannot copy $board/GALFILF.DB with sqlite3's .backup: database disk image is malformed: check it with btrutil verify, rebuild it outside BOARD as the README's recovery recipe says and publish it with --catalogue DIR"
    damaged=$(cd "$board" && stat -c %.9Y . && ls -lA --time-style=full-iso && md5sum *)
    rebuilt=$work_root/rebuilt
    recipe=$(awk '/^<!-- recipe: publishing from a rebuilt database -->$/ { on = 1; next }
      on && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$source_dir/README.md")
    [[ -n $recipe ]] || fail "the README holds no recipe for a damaged database"
    recipe=${recipe//\/srv\/qx_www-rebuilt/$rebuilt}
    recipe=${recipe//\/srv\/bbs/$board}
    recipe=${recipe//\/srv\/qx_www/$work}
    recipe=${recipe//\/var\/www\/files/$live}
    btrutil() { "$build_dir/btrutil" "$@"; }
    qx_www-nightly() { nightly "$@"; }
    eval "$recipe" >"$work_root/recipe.out" 2>&1 || fail "the recipe failed: $(cat "$work_root/recipe.out")"
    unset -f btrutil qx_www-nightly
    [[ $(cd "$board" && stat -c %.9Y . && ls -lA --time-style=full-iso && md5sum *) == "$damaged" ]] ||
      fail "the recipe wrote into BOARD: $(ls -lA "$board")"
    expect_published "--catalogue after the recipe"
    [[ $out == *" from $rebuilt ("* ]] || fail "--catalogue after the recipe: standard output is '$out'"
    [[ $(ls "$rebuilt") == galfilf.db ]] || fail "the recipe left $(ls "$rebuilt")"
    own_site "$work_root/own" "$work" "$build_dir/qx_www" "galfilf.db=$rebuilt/galfilf.db" \
      "galfill.dat=$board/GALFILL.DAT"
    same_site "$live" "--catalogue after the recipe" "$work_root/own/site"
    recovered=$(sqlite3 "$rebuilt/galfilf.db" 'SELECT count(*) FROM data_t')
    ((recovered > 0 && recovered < $(sqlite3 "$work_root/galfilf.db" 'SELECT count(*) FROM data_t'))) ||
      fail "the recipe recovered $recovered records"
    ;;

  killed | killed_sqlite)
    # Every helper the job starts, killed in turn at each of its calls (SIGKILL, as the
    # out-of-memory killer sends it): the run ends with one line that says so, or, once the new
    # site is live, publishes with that line as a warning. Wrappers in place of coreutils and of
    # qx_www count the calls; the call numbered in kill/NAME.N kills itself. killed_sqlite: on a
    # board with both forms of galfilf.dat, the database newer (a rollback journal), and galfill.dat
    # as a database in WAL mode alone, so that sqlite3 (run by timeout, whose death by a signal
    # is the copy's) and the helpers of the choice are among them.
    if [[ $case_name == killed_sqlite ]]; then
      with_sqlite3
      make_sqlite_form "$reference/galfilf.dat" "$board/GALFILF.DB"
      make_sqlite_form "$reference/galfill.dat" "$board/GALFILL.DB" --journal wal
      rm "$board/GALFILL.DAT"
      touch -d @1600000000 "$board/GALFILF.DAT"
    fi
    real=$work_root/real
    mkdir -p "$real" "$work_root/calls" "$work_root/kill"
    mv "$bin/qx_www" "$real/qx_www"
    # A wrapper at PATH for the program NAME in $real (sh builtins only).
    counting_wrapper() {
      printf '#!/bin/sh\nc=%s/calls/%s\nn=0\n[ -f "$c" ] && read n <"$c"\nn=$((n + 1))\necho "$n" >"$c"\necho %s.$n >>%s/calls/order\n[ -f %s/kill/%s.$n ] && kill -KILL $$\nexec %s "$@"\n' \
        "$work_root" "$2" "$2" "$work_root" "$work_root" "$2" "$real/$2" >"$1"
      chmod +x "$1"
    }
    for program in "$tools"/*; do
      name=${program##*/}
      ln -s "$(readlink "$program")" "$real/$name"
      rm "$program"
      counting_wrapper "$program" "$name"
    done
    counting_wrapper "$bin/qx_www" qx_www
    mkdir -p "$work_root/old"
    # A run with nothing killed: the calls it makes, in order.
    new_work "$work"
    ln -sfn "$work_root/old" "$live"
    nightly "$board" "$work" "$live"
    expect_published "no call killed"
    mapfile -t calls <"$work_root/calls/order"
    echo "${#calls[@]} calls: ${calls[*]}"
    ((${#calls[@]} > 20)) || fail "only ${#calls[@]} calls were counted"
    for i in "${!calls[@]}"; do
      call=${calls[i]}
      helper=${call%.*}
      rm -rf "$work_root/calls"/* "$work_root/kill"/*
      : >"$work_root/kill/$call"
      new_work "$work"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      cause="$helper was killed (signal 9, KILL)"
      [[ $helper == timeout ]] && cause="sqlite3 was killed (signal 9, KILL)"
      if ((status == 1)); then
        expect_refused "$call killed" "$work_root/old" "$cause"
      elif ((status == 0)) && [[ -n $err ]]; then
        # Killed after the new site went live: a warning.
        [[ $(readlink "$live") == "$work/sites/"* ]] || fail "$call killed: exit 0 but LIVE is '$(readlink "$live")'"
        [[ $err == *"$cause"* && $(wc -l <<<"$err") == 1 ]] || fail "$call killed: the warning is '$err'"
      elif ((status == 0 && i >= ${#calls[@]} - 3)); then
        # The lock's and the scratch folder's removal at the end: the run was done. A lock left
        # behind is stale, and the next run takes it over.
        [[ $(readlink "$live") == "$work/sites/"* ]] || fail "$call killed: exit 0 but nothing published"
        rm -rf "$work_root/kill"/*
        nightly "$board" "$work" "$live"
        expect_published "after $call killed"
      else
        fail "$call killed: exit code $status, standard error '$err'"
      fi
      [[ $err != *": ;"* && $err != *"exit code 137"* && $err != *"NUL byte"* ]] ||
        fail "$call killed: a wrong cause: $err"
    done
    # qx_www ended by other signals.
    for signal in TERM:15 SEGV:11 ABRT:6; do
      printf '#!/bin/sh\nkill -%s $$\n' "${signal%:*}" >"$bin/qx_www"
      new_work "$work"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      expect_refused "qx_www $signal" "$work_root/old" \
        "qx_www-nightly: qx_www was killed (signal ${signal#*:}, ${signal%:*}); nothing published"
    done
    ;;

  signals)
    # TERM, INT and HUP to the job while qx_www runs, and TERM while sqlite3 copies a board's
    # database: the run stops at once, the helper with it (and what it began of the copy), the
    # lock goes and the status says so. (Job control on, so that the job started in the
    # background here does not ignore INT.)
    set -m
    mv "$bin/qx_www" "$bin/qx_www.real"
    printf '#!/bin/sh\necho $$ >%s/qx_www.pid\nexec sleep 60\n' "$work_root" >"$bin/qx_www"
    chmod +x "$bin/qx_www"
    # A board with a database, and an sqlite3 that begins its copy and goes on for a minute.
    sqlite_board=$work_root/sqlite_board
    mkdir -p "$sqlite_board"
    printf 'SQLite format 3\0' >"$sqlite_board/GALFILF.DB"
    cp "$board/GALFILL.DAT" "$sqlite_board/"
    printf '#!/bin/sh\n: >.galfilf.db.new\necho $$ >%s/qx_www.pid\nexec sleep 60\n' "$work_root" >"$tools/sqlite3"
    chmod +x "$tools/sqlite3"
    mkdir -p "$work_root/old"
    for signal in TERM:15 INT:2 HUP:1 sqlite3:TERM:15; do
      from=$board
      if [[ $signal == sqlite3:* ]]; then
        signal=${signal#*:}
        from=$sqlite_board
      fi
      new_work "$work"
      ln -sfn "$work_root/old" "$live"
      rm -f "$work_root/qx_www.pid"
      env -i "${clock_env[@]}" PATH="$tools" TMPDIR="$work_root/tmp" \
        QX_NIGHTLY_NOW='2030-05-01 04:30:00' "${shell[@]}" "$bin/qx_www-nightly" "$from" "$work" "$live" \
        >"$work_root/out" 2>"$work_root/err" &
      job=$!
      for _ in $(seq 100); do
        [[ -s $work_root/qx_www.pid ]] && break
        sleep 0.1
      done
      [[ -s $work_root/qx_www.pid ]] || fail "$signal: qx_www did not start"
      kill -"${signal%:*}" "$job"
      for _ in $(seq 100); do
        kill -0 "$job" 2>/dev/null || break
        sleep 0.1
      done
      if kill -0 "$job" 2>/dev/null; then
        fail "$signal: the job still runs 10 seconds after the signal"
        kill -KILL "$job"
      fi
      wait "$job"
      status=$?
      out=$(cat "$work_root/out")
      err=$(cat "$work_root/err")
      expect_refused "$signal" "$work_root/old" \
        "qx_www-nightly: stopped by signal ${signal#*:} (${signal%:*}); nothing published"
      kill -0 "$(cat "$work_root/qx_www.pid")" 2>/dev/null && fail "$signal: qx_www still runs"
      [[ ! -e $work/.qx_www-nightly.lock ]] || fail "$signal: the lock stayed"
      [[ $(cat "$work/.qx_www-nightly.status") == "2030-05-01T04:30:00Z refused: stopped by signal ${signal#*:} (${signal%:*})"$'\r' ]] ||
        fail "$signal: the status is '$(cat "$work/.qx_www-nightly.status")'"
      [[ -z $(ls -A "$work_root/tmp") ]] || fail "$signal: the scratch folder stayed"
      [[ ! -e $work/.galfilf.db.new ]] || fail "$signal: the copy begun stayed"
    done
    ;;

  catalogue)
    # A damaged galfilf.dat on the board (cut short): the run names the board's file and what to
    # do; the README's recipe rebuilds it outside BOARD, and --catalogue publishes from there.
    new_work "$work"
    nightly "$board" "$work" "$live"
    expect_published "before the damage"
    before=$(readlink "$live")
    size=$(stat -c %s "$board/GALFILF.DAT")
    truncate -s $((size * 3 / 4 / 4096 * 4096)) "$board/GALFILF.DAT"
    damaged_sum=$(md5sum <"$board/GALFILF.DAT")
    nightly "$board" "$work" "$live"
    expect_refused "damaged galfilf.dat" "$before" \
      'BTRIEVE OPEN ERROR 2 ON FILE "galfilf.dat"' "read from $board/GALFILF.DAT: check it with btrutil verify" \
      "recovery recipe" "--catalogue DIR"
    # The recipe as the README gives it, with this test's folders for the README's.
    rebuilt=$work_root/rebuilt
    recipe=$(awk '/^<!-- recipe: publishing from a rebuilt catalogue -->$/ { on = 1; next }
      on && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$source_dir/README.md")
    [[ -n $recipe ]] || fail "the README holds no recovery recipe"
    recipe=${recipe//\/srv\/qx_www-rebuilt/$rebuilt}
    recipe=${recipe//\/srv\/bbs/$board}
    recipe=${recipe//\/srv\/qx_www/$work}
    recipe=${recipe//\/var\/www\/files/$live}
    btrutil() { "$build_dir/btrutil" "$@"; }
    qx_www-nightly() { nightly "$@"; }
    eval "$recipe" >"$work_root/recipe.out" 2>&1
    unset -f btrutil qx_www-nightly
    [[ $(md5sum <"$board/GALFILF.DAT") == "$damaged_sum" ]] || fail "the recipe changed BOARD's file"
    [[ $(ls "$board") == $'GALFILF.DAT\nGALFILL.DAT' ]] || fail "the recipe wrote into BOARD: $(ls "$board")"
    expect_published "--catalogue"
    [[ $out == "qx_www-nightly: published $work/sites/"*" from $rebuilt ("[0-9]*" library pages) at $live" ]] ||
      fail "--catalogue: standard output is '$out'"
    [[ $(cat "$work/.qx_www-nightly.status") == *" published $(readlink "$live") from $rebuilt"$'\r' ]] ||
      fail "--catalogue: the status is '$(cat "$work/.qx_www-nightly.status")'"
    cmp -s "$work/galfilf.dat" "$rebuilt/galfilf.dat" || fail "--catalogue: galfilf.dat was not taken from DIR"
    cmp -s "$work/galfill.dat" "$board/GALFILL.DAT" || fail "--catalogue: galfill.dat was not taken from BOARD"
    # The board's file written again after the rebuild: a warning, and --strict refuses.
    touch -d "@$(($(stat -c %Y "$rebuilt/galfilf.dat") + 60))" "$board/GALFILF.DAT"
    nightly --catalogue "$rebuilt" "$board" "$work" "$live"
    warning="$board/GALFILF.DAT is newer than $rebuilt/galfilf.dat, which --catalogue takes in its place"
    [[ $status == 0 && $out == *" from $rebuilt ("[0-9]*" library pages) at $live with 1 warning: $warning" ]] ||
      fail "board newer: $status '$out'"
    [[ $err == *"$warning"* ]] || fail "board newer: standard error is '$err'"
    before=$(readlink "$live")
    nightly --strict --catalogue "$rebuilt" "$board" "$work" "$live"
    expect_refused "board newer, --strict" "$before" "1 warning and --strict: $warning"
    ;;

  guards)
    # Configurations refused before qx_www runs, each of whose files must stay as they were: a
    # head, foot or master list that qx_www would read from inside WEBSUB (which every run makes
    # afresh) however its path is written, a LIBLIST or LIBSUB that leads out of WEBSUB, and a
    # WEBSUB named like the job's own files. WORK holds site/ (the last run's WEBSUB) with the
    # sysop's files in it, a folder x/ and a link into site/.
    mkdir -p "$work_root/old"
    guard_cases=(
      'LIBHEAD=././site/head.htm|lies inside WEBSUB'
      'LIBFOOT=x/../site/head.htm|lies inside WEBSUB'
      'FILEHEAD=WORK/site/head.htm|lies inside WEBSUB'
      'FILEFOOT=into/head.htm|lies inside WEBSUB'
      'NEWHEAD=site/head.htm|lies inside WEBSUB'
      'NEWFOOT=SITE/Head.HTM|lies inside WEBSUB'
      'SEARCHHEAD=site/head.htm|lies inside WEBSUB'
      'SEARCHFOOT=x/../SITE\head.htm|lies inside WEBSUB'
      'ASCMFL=site//list.txt|lies inside WEBSUB'
      'ZIPMFL=site/./list.txt|lies inside WEBSUB'
      'LIBHEAD=SITE\head.htm|lies inside WEBSUB'
      'LIBHEAD=head-link.htm|lies inside WEBSUB'
      'LIBSUB=../out|names a folder outside WEBSUB'
      'LIBSUB=..\out|names a folder outside WEBSUB'
      'LIBSUB=WORK/out|names a folder outside WEBSUB'
      'LIBLIST=../index.htm|names a file outside WEBSUB'
      'LIBLIST=sub/../../index.htm|names a file outside WEBSUB'
      'LIBLIST=C:\BBS\INDEX.HTM|begins with a drive letter'
      'WEBSUB=C:\BBS\WWW|begins with a drive letter'
      'WEBSUB=.qx_www-nightly.lock|is named like this job'
      'WEBSUB=.qx_www-nightly.status/x|is named like this job'
    )
    for entry in "${guard_cases[@]}"; do
      setting=${entry%%|*}
      setting=${setting//WORK/$work}
      new_work "$work"
      mkdir -p "$work/site" "$work/x"
      echo head >"$work/site/head.htm"
      echo list >"$work/site/list.txt"
      ln -s site "$work/into"
      ln -s site/head.htm "$work/head-link.htm"
      { grep -v '^WEBSUB=\|^LIBLIST=\|^LIBSUB=\|^LIBHEAD=' "$source_dir/examples/demo/qx_www.cfg"
        printf 'WEBSUB=site\nLIBLIST=index.htm\nLIBSUB=libs\n%s\n' "$setting"; } >"$work/qx_www.cfg"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      expect_refused "$setting" "$work_root/old" "${entry#*|}"
      [[ $(cat "$work/site/head.htm") == head && $(cat "$work/site/list.txt") == list ]] ||
        fail "$setting: the sysop's files in site/ were removed"
      [[ ! -e $work/out && ! -e $work/index.htm && ! -e $work/qx_www.log ]] ||
        fail "$setting: qx_www ran"
    done
    # WORK given as the LIVE link (or a folder of the site), and LIVE inside WORK.
    new_work "$work"
    rm -f "$live"
    nightly "$board" "$work" "$live"
    expect_published "before the WORK cases"
    before=$(readlink "$live")
    snapshot=$(cd "$before" && find . | sort)
    for entry in "WORK=$live|lies inside the live site" "WORK=$live/libs|lies inside the live site" \
      "LIVE=$work/live|lies inside WORK" "LIVE=$work/sites/live|lies inside WORK"; do
      value=${entry%%|*}
      value=${value#*=}
      if [[ $entry == WORK=* ]]; then
        nightly "$board" "$value" "$live"
      else
        nightly "$board" "$work" "$value"
        [[ ! -e $value && ! -L $value ]] || fail "$entry: the link was made"
      fi
      expect_refused "${entry%%|*}" "$before" "${entry#*|}"
      [[ $(cd "$before" && find . | sort) == "$snapshot" ]] || fail "${entry%%|*}: the live site changed"
    done
    ;;

  long_line)
    # Configuration lines of a megabyte, a comment and one whose pieces hold settings, read in
    # time that grows with the file's size (a minute is far more than enough; the figure is
    # printed). Each piece of 255 characters is read as a line of its own.
    new_work "$work"
    {
      grep -v '^WEBSUB=\|^LIBLIST=' "$source_dir/examples/demo/qx_www.cfg"
      printf '#'
      head -c 1000000 /dev/zero | tr '\0' 'c'
      printf '\nLIBLIST=index.htm\n'
      # 255 * 4000 characters, then WEBSUB=site as the next piece.
      head -c 1020000 /dev/zero | tr '\0' 'x'
      printf 'WEBSUB=site\r\n'
    } >"$work/qx_www.cfg"
    start=$(date +%s.%N)
    nightly "$board" "$work" "$live"
    echo "two lines of a megabyte: $(echo "$(date +%s.%N) - $start" | bc) s for the whole run"
    expect_published "long lines"
    grep -qF 'WEBSUB      = |site|' "$work/qx_www.log" || fail "qx_www did not read WEBSUB=site"
    ;;

  lock_race)
    # A stale lock (its process gone) and 20 runs started at once: one at a time holds the lock
    # (a qx_www beside the script notes any two runs inside it together), every run publishes or
    # is refused by the lock, and no lock is left.
    new_work "$work"
    mv "$bin/qx_www" "$bin/qx_www.real"
    printf '#!/bin/sh\nmkdir %s/inside 2>/dev/null || echo overlap >>%s/overlaps\nsleep 0.3\n%s/qx_www.real "$@"\ns=$?\nrmdir %s/inside 2>/dev/null\nexit $s\n' \
      "$work_root" "$work_root" "$bin" "$work_root" >"$bin/qx_www"
    chmod +x "$bin/qx_www"
    for layout in pid empty claim; do
      gone=$(sh -c 'echo $$')
      rm -rf "$work/.qx_www-nightly.lock" "$work_root/overlaps"
      mkdir "$work/.qx_www-nightly.lock"
      case $layout in
        pid) printf '%s\r\n' "$gone" >"$work/.qx_www-nightly.lock/pid" ;;
        claim) printf '%s\r\n' "$gone" >"$work/.qx_www-nightly.lock/claim.$gone" ;;
      esac
      pids=()
      for n in $(seq 20); do
        env -i "${clock_env[@]}" PATH="$tools" TMPDIR="$work_root/tmp" \
          QX_NIGHTLY_NOW="2030-05-01 04:$n:00" "${shell[@]}" "$bin/qx_www-nightly" "$board" "$work" "$live" \
          >"$work_root/out.$n" 2>"$work_root/err.$n" &
        pids+=($!)
      done
      published=0
      for n in $(seq 20); do
        wait "${pids[n - 1]}"
        code=$?
        if ((code == 0)); then
          published=$((published + 1))
        elif ((code != 1)) || ! grep -q '^qx_www-nightly: another qx_www-nightly (process [0-9]*) is working in ' "$work_root/err.$n"; then
          fail "$layout: run $n ended with $code: $(cat "$work_root/err.$n")"
        fi
      done
      echo "$layout: $published of 20 runs published"
      ((published >= 1)) || fail "$layout: no run published"
      [[ ! -e $work_root/overlaps ]] || fail "$layout: $(wc -l <"$work_root/overlaps") runs were inside qx_www together"
      left=$(cd "$work" && ls -A | grep '^\.qx_www-nightly\.lock')
      [[ -z $left ]] || fail "$layout: left in WORK: $left"
    done
    ;;

  link_references)
    # Links a browser reads otherwise than a file name: character references, which a browser
    # undoes with or without the closing ";" (unless a letter, digit or "=" follows the name), and
    # numeric ones. A qx_www beside the script writes the index's link to the games page as the
    # case says, and puts the page under the name given. The page exists under the name as
    # written in the link, so only a check that reads the link as a browser does finds the fault.
    mv "$bin/qx_www" "$bin/qx_www.real"
    mkdir -p "$work_root/old"
    reference_cases=(
      'r&amp;d.htm|r&d.htm|ok'
      'r&amp.htm|r&amp.htm|there is no'
      'r&AMP.htm|r&AMP.htm|there is no'
      'y&copy.htm|y&copy.htm|there is no'
      'y&copy.htm|y©.htm|ok'
      'a&reg.htm|a&reg.htm|there is no'
      'a&reg;.htm|a®.htm|ok'
      'y&copyx.htm|y&copyx.htm|ok'
      'y&copy=x.htm|y&copy=x.htm|ok'
      'a&notit.htm|a&notit.htm|ok'
      'a&not.htm|a¬.htm|ok'
      'caf&#233;.htm|café.htm|ok'
      'caf&#xE9.htm|café.htm|ok'
      'caf&#xe9;.htm|caf&#xe9;.htm|there is no'
      'a&hearts;.htm|a&hearts;.htm|names no file a browser would ask for'
      'a&#150;.htm|a&#150;.htm|names no file a browser would ask for'
      'a&.htm|a&.htm|ok'
      'a&1.htm|a&1.htm|ok'
      'a&amp;amp.htm|a&amp.htm|ok'
    )
    for entry in "${reference_cases[@]}"; do
      IFS='|' read -r link page verdict <<<"$entry"
      printf '#!/bin/sh\n"%s" "$@"\ns=$?\nmv site/libs/games.htm "site/libs/%s"\n%s -i "s|HREF=\\"libs/games.htm\\"|HREF=\\"libs/%s\\"|" site/index.htm\nexit $s\n' \
        "$bin/qx_www.real" "$page" "$(command -v sed)" "${link//&/\\&}" >"$bin/qx_www"
      chmod +x "$bin/qx_www"
      new_work "$work"
      ln -sfn "$work_root/old" "$live"
      nightly "$board" "$work" "$live"
      grep -qF "HREF=\"libs/$link\"" "$work/site/index.htm" "$live/index.htm" 2>/dev/null ||
        fail "$link: the index does not hold the link"
      if [[ $verdict == ok ]]; then
        expect_published "$link"
      else
        expect_refused "$link" "$work_root/old" "the index links libs/$link" "$verdict"
      fi
    done
    ;;

  messages)
    # Every line the script refuses a run with (fail), warns with (warn) or answers wrong usage
    # with (usage_error) has its row in the README's table of them, and each row stands for one
    # of them; qx_www-nightly(1) holds every row's message. A message's variable parts ($name,
    # ${...}) stand for any text; the table writes them in capitals.
    script=$source_dir/nightly/qx_www-nightly
    readme=$source_dir/README.md
    # (A text that is nothing but a variable passes on qx_www's own log lines.)
    mapfile -t texts < <(grep -o '\(fail\|warn\|usage_error\) "[^"]*"' "$script" |
      sed 's/^[a-z_]* "\(.*\)"$/\1/' | grep -v '^\$[A-Za-z_0-9]*$' | sort -u)
    ((${#texts[@]} > 60)) || fail "only ${#texts[@]} messages found in the script"
    # The README's table: between its heading and the next heading, the first cell of each row.
    mapfile -t rows < <(awk '/^### What qx_www-nightly says$/ { on = 1; next } on && /^#/ { exit }
      on && /^\| `/ { sub(/^\| `/, ""); sub(/` \|.*$/, ""); print }' "$readme")
    ((${#rows[@]} > 40)) || fail "the README's table of qx_www-nightly's lines has ${#rows[@]} rows"
    # A message as an extended regular expression: its variable parts match any text.
    to_pattern() {
      local text=$1 pattern= literal
      while [[ -n $text ]]; do
        if [[ $text =~ ^\$\{[^}]*\}(.*)$ ]]; then
          pattern+='.*'
          text=${BASH_REMATCH[1]}
        elif [[ $text =~ ^\$[A-Za-z_0-9]+(.*)$ ]]; then
          pattern+='.*'
          text=${BASH_REMATCH[1]}
        elif [[ $text =~ ^\$\((.*)$ ]]; then
          pattern+='.*'
          text=${text#*)}
        else
          literal=${text%%\$*}
          [[ -n $literal ]] || literal=${text:0:1}
          text=${text:${#literal}}
          pattern+=$(sed 's/[][\.*^$(){}+?|/]/\\&/g' <<<"$literal")
        fi
      done
      printf '^%s$' "$pattern"
    }
    declare -A matched=()
    for text in "${texts[@]}"; do
      pattern=$(to_pattern "$text")
      found=
      for i in "${!rows[@]}"; do
        if grep -qE -- "$pattern" <<<"${rows[i]}"; then
          found=1
          matched[$i]=1
        fi
      done
      [[ -n $found ]] || fail "the README's table has no row for: $text"
    done
    for i in "${!rows[@]}"; do
      [[ -n ${matched[$i]:-} ]] || fail "the README's row '${rows[i]}' is no line of the script"
    done
    # The manual page: every row's message, rendered.
    if command -v man >/dev/null 2>&1; then
      flat=$(MANWIDTH=1000 env -u LD_PRELOAD man -E ascii -l "$source_dir/man/qx_www-nightly.1" 2>/dev/null | tr -s ' \n' ' ')
      for row in "${rows[@]}"; do
        [[ $flat == *"$row"* ]] || fail "qx_www-nightly(1) does not hold: $row"
      done
    fi
    ;;

  *)
    echo "unknown case $case_name"
    exit 1
    ;;
esac

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "passed: $case_name"
