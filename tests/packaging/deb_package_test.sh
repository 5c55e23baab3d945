#!/usr/bin/env bash
# cpack -G DEB: the package qx-www, its contents, its control fields (library dependencies from
# dpkg-shlibdeps, a real description), stripped programs that still run the demo as the build
# folder's do, and lintian without errors.
#
#   deb_package_test.sh SOURCE_DIR BUILD_DIR
#
# Exit codes: 0 passed, 1 failed, 77 skipped (dpkg-deb, dpkg-shlibdeps or lintian missing).
set -uo pipefail

source_dir=$1
build_dir=$2
for tool in cpack dpkg-deb dpkg-shlibdeps lintian readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool not found (Debian packages dpkg-dev, lintian, binutils)"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qx_deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

if ! cpack -G DEB -B "$work/out" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  echo "FAILED: cpack -G DEB"
  cat "$work/cpack.log"
  exit 1
fi
shopt -s nullglob
version=${QX_VERSION:?QX_VERSION must hold the version of the project}
debs=("$work"/out/qx-www_"$version"_*.deb)
if ((${#debs[@]} != 1)); then
  echo "FAILED: cpack made no qx-www_${version}_<arch>.deb: $(ls "$work/out")"
  exit 1
fi
deb=${debs[0]}

echo "contents of ${deb##*/}:"
dpkg-deb -c "$deb" | tee "$work/contents"
paths=$(awk '{ print $6 }' "$work/contents" | sed 's,^\./,/,; s,/$,,')
for path in /usr/bin/qx_www /usr/bin/btrutil /usr/bin/qx_www-nightly \
  /usr/share/man/man1/qx_www.1.gz /usr/share/man/man1/btrutil.1.gz \
  /usr/share/man/man1/qx_www-nightly.1.gz /usr/share/doc/qx-www/copyright \
  /usr/share/doc/qx-www/changelog.gz /usr/share/doc/qx-www/README.md \
  /usr/share/doc/qx-www/examples/board/qx_www.cfg /usr/share/doc/qx-www/examples/demo/run \
  /usr/share/doc/qx-www/examples/nightly/qx_www-nightly.timer; do
  grep -qx "$path" <<<"$paths" || fail "the package lacks $path"
done
grep -v '^/usr' <<<"$paths" | grep -qv '^/\?$' && fail "the package installs outside /usr"
awk '$2 != "root/root" { bad = 1 } END { exit bad }' "$work/contents" ||
  fail "files not owned by root/root"

[[ $(dpkg-deb -f "$deb" Package) == qx-www ]] || fail "Package is not qx-www"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# libsqlite3-0: the engine reads the SQLite form of the catalogue files through it.
for library in libc6 libstdc++6 libgcc-s1 libsqlite3-0; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
    fail "Depends does not name $library"
done
# sqlite3: the nightly job copies a board's databases with it.
[[ $(dpkg-deb -f "$deb" Recommends) == sqlite3 ]] ||
  fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)', not sqlite3"
description=$(dpkg-deb -f "$deb" Description)
[[ $(head -n 1 <<<"$description") == "static web site of a bulletin board's file libraries" ]] ||
  fail "the synopsis is '$(head -n 1 <<<"$description")'"
(($(wc -l <<<"$description") > 5)) || fail "the description has no real extended part"

[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version is not $version"

# Stripped, and still the same programs.
dpkg-deb -x "$deb" "$work/root"
# The cron and systemd examples name /usr/bin/qx_www-nightly, where the package puts it.
for example in crontab qx_www-nightly.service; do
  expected=$(sed "s|@BINDIR@|/usr/bin|" "$source_dir/nightly/$example")
  [[ $(cat "$work/root/usr/share/doc/qx-www/examples/nightly/$example") == "$expected" ]] ||
    fail "the package's $example does not name /usr/bin/qx_www-nightly"
done
[[ $("$work/root/usr/bin/qx_www-nightly" --version) == "qx_www-nightly $version" ]] ||
  fail "the package's qx_www-nightly --version is not $version"
for program in qx_www btrutil; do
  readelf -S "$work/root/usr/bin/$program" | grep -q '\.symtab\|\.debug_' &&
    fail "/usr/bin/$program is not stripped"
done
QX_BUILD_DIR=$build_dir "$source_dir/examples/demo/run" "$work/built" >/dev/null
QX_BUILD_DIR=$work/root/usr/bin "$source_dir/examples/demo/run" "$work/packaged" >/dev/null ||
  fail "the packaged programs did not run the demo"
diff -r -I '^<updated>' "$work/built/site" "$work/packaged/site" >/dev/null ||
  fail "the packaged qx_www wrote another site"

# lintian: no errors (warnings and notes are shown).
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
lintian_status=$?
cat "$work/lintian"
((lintian_status == 0)) || fail "lintian reports errors"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "passed: ${deb##*/}"
