#!/usr/bin/env bash
# qx_www-nightly end to end on the demo board: the script and qx_www from the build folder, run
# with nothing on PATH but GNU coreutils, on a BOARD folder that holds the demo's catalogue files
# under upper-case names.
#
#   nightly_test.sh SOURCE_DIR BUILD_DIR CASE [SHELL]
#
# CASE: publishes, damaged_catalogue, unset_liblist, full_disk, keep, configuration, board_names,
# site_checks, link_names.
# SHELL runs the script (for instance "bash --posix"); by default its own line, /bin/sh.
# Exit codes: 0 passed, 1 failed, 77 skipped (full_disk where no tmpfs can be mounted).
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
  rm -rf "$work_root"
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
cp "$source_dir/nightly/qx_www-nightly" "$bin/qx_www-nightly"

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

# Runs the script; sets status, out (standard output) and err (standard error).
nightly() {
  out=$(env -i "${clock_env[@]}" PATH="$tools" ${QX_NIGHTLY_NOW:+QX_NIGHTLY_NOW="$QX_NIGHTLY_NOW"} \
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
# the run's time; the rest of the site is the same from run to run.
same_site() {
  diff -r -I '^<updated>' "$reference/site" "$1" >/dev/null || fail "$2: the site in $1 differs from qx_www's own"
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
    # Wrong usage.
    for args in "--keep 0" "--keep x" "--keep" "--bogus" "only two"; do
      # shellcheck disable=SC2086
      nightly $args "$board" "$work"
      [[ $status == 2 && $err == "usage: qx_www-nightly"* ]] || fail "'$args': exit $status, '$err'"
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
