#!/usr/bin/env bash
# The dependency check on small trees: one that keeps to the arrows passes, and each kind of
# dependency against them (an include, a library linked) makes it fail.
set -euo pipefail
check=${1:?usage: check_dependencies_test.sh CHECK_SCRIPT}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

make_tree() {
  rm -rf "${tree:?}"/*
  for folder in run pages catalog fatal dos btrieve tools spill; do mkdir -p "$tree/$folder"; done
  printf '#include "pages/index_page.h"\n#include "catalog/btv.h"\n#include <vector>\n' >"$tree/run/run.cc"
  printf '#include "catalog/records.h"\n#include "dos/text_file.h"\n' >"$tree/pages/index_page.cc"
  printf '#include "btrieve/file.h"\n' >"$tree/catalog/btv.cc"
  printf 'add_library(pages STATIC index_page.cc)\ntarget_link_libraries(pages PUBLIC\n  catalog_records fatal dos)\n' >"$tree/pages/CMakeLists.txt"
}

expect() {
  local want=$1 what=$2
  if bash "$check" "$tree" 2>/dev/null; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then
    echo "check_dependencies: $what: expected $want, got $got" >&2
    exit 1
  fi
}

make_tree
expect pass "a tree along the arrows"

make_tree
printf '#include "run/run.h"\n' >>"$tree/pages/index_page.cc"
expect fail "pages including run"

make_tree
printf '#include "catalog/btv.h"\n' >>"$tree/pages/index_page.cc"
expect fail "pages including the access layer"

make_tree
printf '#include "pages/charset.h"\n' >"$tree/btrieve/file.cc"
expect fail "btrieve including pages"

make_tree
printf '#include "spill/sorter.h"\n' >>"$tree/run/run.cc"
expect pass "run including the sort"

make_tree
printf '#include "pages/charset.h"\n' >"$tree/spill/sorter.cc"
expect fail "the sort including pages"

make_tree
printf 'add_library(pages STATIC index_page.cc)\ntarget_link_libraries(pages PUBLIC catalog_records\n  run dos)\n' >"$tree/pages/CMakeLists.txt"
expect fail "pages linking run"

make_tree
printf 'add_library(catalog STATIC btv.cc)\ntarget_link_libraries(catalog PUBLIC pages)\n' >"$tree/catalog/CMakeLists.txt"
expect fail "catalog linking pages"

# An include is the header it names, however it is spelled.
for spelling in '<run/run.h>' '"../run/run.h"' '"./../run/run.h"' '"pages/../run/run.h"' \
  '"dos/../run/run.h"' '"dos//../run/./run.h"'; do
  make_tree
  printf '#include %s\n' "$spelling" >>"$tree/pages/index_page.cc"
  expect fail "pages including $spelling"
done
make_tree
printf '#include "../pages/charset.h"\n#include <spill/sorter.h>\n#include "walk.h"\n' >>"$tree/run/run.cc"
expect pass "run including what it may, spelled otherwise"

# The engine's names belong to the engine, the access layer and the tools.
make_tree
printf 'int op = btrieve::op_get_equal;\n' >>"$tree/run/run.cc"
expect fail "run naming an engine operation"
make_tree
printf 'bool b = x == btrieve::no_rank;  // not on the path\n' >>"$tree/pages/index_page.cc"
expect fail "pages naming an engine constant"
make_tree
printf '// The layer calls btrieve::record_manager.\nint op = btv_get_equal;\n' >>"$tree/run/run.cc"
expect pass "run naming the engine in a comment only"
make_tree
printf 'int op = btrieve::op_get_equal;\n' >>"$tree/catalog/btv.cc"
printf 'int op = btrieve::op_stat;\n' >"$tree/tools/stat.cc"
expect pass "the access layer and the tools naming the engine"
