#!/usr/bin/env bash
# cmake --install into a fresh prefix: the programs, the manual pages, the documents and the
# examples land where they should, the cron and systemd examples name the installed
# qx_www-nightly by its full path (for two prefixes, and under DESTDIR), and the installed qx_www,
# run by the installed copy of the demo, writes the same site as the build folder's qx_www does.
# The project's version comes in QX_VERSION.
#
#   install_test.sh SOURCE_DIR BUILD_DIR [--fresh-clone]
#
# With --fresh-clone the files committed at HEAD (what a fresh clone holds) are configured, built
# and installed in a folder of their own, so that nothing the install needs can be a file that
# only exists in this checkout. Exit codes: 0 passed, 1 failed, 77 skipped (--fresh-clone outside
# a git checkout).
set -uo pipefail

source_dir=$1
# shellcheck source=../support/clock_env.sh
source "$source_dir/tests/support/clock_env.sh"
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qx_install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

install_from=$build_dir
if [[ ${3:-} == --fresh-clone ]]; then
  if ! git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    echo "SKIPPED: $source_dir is not a git checkout"
    exit 77
  fi
  mkdir "$work/clone"
  git -C "$source_dir" archive HEAD | tar -x -C "$work/clone" || {
    echo "FAILED: git archive HEAD"
    exit 1
  }
  # The programs and the compressed pages are all that the install rules take from a build.
  if ! { cmake -S "$work/clone" -B "$work/clone/build" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/clone/build" -j4 --target qx_www btrutil compressed_docs; } \
    >"$work/clone.log" 2>&1; then
    echo "FAILED: the fresh clone did not build"
    tail -30 "$work/clone.log"
    exit 1
  fi
  install_from=$work/clone/build
  # What is installed is compared with the files it came from, HEAD's.
  source_dir=$work/clone
fi

prefix=$work/prefix
if ! cmake --install "$install_from" --prefix "$prefix" >"$work/install.log" 2>&1; then
  echo "FAILED: cmake --install"
  cat "$work/install.log"
  exit 1
fi

doc=$prefix/share/doc/qx-www
for program in qx_www btrutil qx_www-nightly; do
  [[ -f $prefix/bin/$program && -x $prefix/bin/$program ]] || fail "bin/$program not installed"
done
for page in qx_www btrutil qx_www-nightly; do
  [[ -f $prefix/share/man/man1/$page.1.gz ]] || fail "share/man/man1/$page.1.gz not installed"
  zcat "$prefix/share/man/man1/$page.1.gz" | cmp -s - "$source_dir/man/$page.1" ||
    fail "$page.1.gz is not man/$page.1"
done
for f in README.md copyright changelog.gz examples/board/qx_www.cfg examples/demo/README.md \
  examples/demo/catalogue.txt examples/demo/qx_www.cfg examples/nightly/crontab \
  examples/nightly/qx_www-nightly.service examples/nightly/qx_www-nightly.timer; do
  [[ -f $doc/$f ]] || fail "share/doc/qx-www/$f not installed"
done
[[ -x $doc/examples/demo/run ]] || fail "the demo's run is not executable"
# The script as it stands in nightly/, with the version put in.
version=${QX_VERSION:?QX_VERSION must hold the version of the project}
[[ $(grep -c '@QX_VERSION@' "$source_dir/nightly/qx_www-nightly") == 1 ]] ||
  fail "nightly/qx_www-nightly does not name @QX_VERSION@ once"
sed "s/@QX_VERSION@/$version/" "$source_dir/nightly/qx_www-nightly" | cmp -s - "$prefix/bin/qx_www-nightly" ||
  fail "bin/qx_www-nightly is not nightly/qx_www-nightly with its version"
# One version for the three programs, the manual pages and the changelog.
for entry in "qx_www-nightly|qx_www-nightly $version" "qx_www|qx_www (Vellumry $version)" \
  "btrutil|btrutil $version"; do
  program=${entry%%|*}
  said=$(env -i PATH=/usr/bin:/bin "$prefix/bin/$program" --version)
  [[ $said == "${entry#*|}" ]] || fail "the installed $program --version says '$said'"
done
for page in qx_www btrutil qx_www-nightly; do
  grep -q "^\.TH .* \"qx_www $version\" " "$source_dir/man/$page.1" || fail "$page(1) does not name qx_www $version"
done
[[ $(head -n 1 "$source_dir/packaging/changelog") == "qx-www ($version) "* ]] ||
  fail "the changelog's last entry is not $version"

# The examples name PREFIX/bin/qx_www-nightly for the prefix the files are installed under, in the
# same lines as in nightly/ otherwise: the prefix above, a second one, and one under DESTDIR.
# ROOT is where the files lie, PREFIX the prefix they were installed for.
check_examples() {
  local root=$1 installed_prefix=$2 example expected
  for example in crontab qx_www-nightly.service; do
    expected=$(sed "s|@BINDIR@|$installed_prefix/bin|" "$source_dir/nightly/$example")
    [[ $(cat "$root$installed_prefix/share/doc/qx-www/examples/nightly/$example" 2>/dev/null) == "$expected" ]] ||
      fail "$example under $root$installed_prefix does not name $installed_prefix/bin/qx_www-nightly"
  done
  # The cron line's program is the installed script.
  local program
  program=$(awk '!/^#/ && NF { print $6; exit }' "$root$installed_prefix/share/doc/qx-www/examples/nightly/crontab")
  [[ $program == "$installed_prefix/bin/qx_www-nightly" && -x $root$program ]] ||
    fail "the installed crontab runs '$program', which is not the installed script"
  program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$root$installed_prefix/share/doc/qx-www/examples/nightly/qx_www-nightly.service")
  [[ $program == "$installed_prefix/bin/qx_www-nightly" && -x $root$program ]] ||
    fail "the installed service runs '$program', which is not the installed script"
}
check_examples "" "$prefix"
second=$work/second-prefix
cmake --install "$install_from" --prefix "$second" >/dev/null 2>&1 || fail "cmake --install --prefix $second"
check_examples "" "$second"
DESTDIR=$work/destdir cmake --install "$install_from" --prefix /opt/qx-www >/dev/null 2>&1 ||
  fail "DESTDIR=... cmake --install --prefix /opt/qx-www"
check_examples "$work/destdir" /opt/qx-www

# The build folder's demo, and the installed one with the installed programs from PATH only.
QX_BUILD_DIR=$build_dir "$source_dir/examples/demo/run" "$work/built" >/dev/null ||
  fail "the build folder's demo did not run"
mkdir "$work/installed"
index=$(cd "$work/installed" && env -i "${clock_env[@]}" PATH="$prefix/bin:/usr/bin:/bin" \
  HOME="$work" "$doc/examples/demo/run")
[[ $index == "$work/installed/qx_www-demo/site/index.htm" ]] ||
  fail "the installed demo printed '$index'"
# The feed of new files says when it was written, on its one line that begins with <updated>.
if ! diff -r -I '^<updated>' "$work/built/site" "$work/installed/qx_www-demo/site" >"$work/diff" 2>&1; then
  fail "the installed qx_www wrote another site:"
  head -20 "$work/diff"
fi
cmp -s "$work/built/qx_www.log" "$work/installed/qx_www-demo/qx_www.log" ||
  fail "the installed qx_www wrote another log"

# The installed nightly script finds the installed qx_www beside it.
mkdir -p "$work/board" "$work/nightly"
cp "$work/built/galfilf.dat" "$work/built/galfill.dat" "$work/board/"
cp "$source_dir/examples/demo/"{qx_www.cfg,libhead.htm,libfoot.htm,filehead.htm,filefoot.htm,newhead.htm} \
  "$work/nightly/"
env -i "${clock_env[@]}" PATH=/usr/bin:/bin "$prefix/bin/qx_www-nightly" "$work/board" "$work/nightly" \
  "$work/live" >/dev/null || fail "the installed qx_www-nightly did not publish"
diff -r -I '^<updated>' "$work/built/site" "$work/live/" >/dev/null || fail "the installed qx_www-nightly published another site"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "passed: installed into $prefix, the demo site is the same"
