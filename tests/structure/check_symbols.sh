#!/usr/bin/env bash
# Checks that the programs' own objects define no mutable data (a variable with static storage:
# nm's B, b, D and d, and the weak and unique objects of an inline variable or a template's static
# member) other than those listed in the table "Mutable statics" of ARCHITECTURE.md.
#
# An object counts as mutable when it lies in a section a running program writes (.data, .bss and
# their thread-local forms); .data.rel.ro is written only by the loader, so constant tables of
# pointers are not mutable. Left out: guard variables of function-local statics (their objects are
# checked), typeinfo and vtables, the standard library's own objects, and the names the compiler
# and the sanitizers make (DW.ref., names beginning with "." or "__").
#
# Each row of the table names the source file and the demangled symbol, each in backquotes:
#   | `run/run.cc` | `(anonymous namespace)::state` | why it is there |
# The check fails on every symbol defined but not listed, and on every row whose symbol no object
# defines (the list says what there is, no more).
#
#   check_symbols.sh ARCHITECTURE_MD BUILD_DIR OBJECT...
# Objects are named by their path in the build folder, CMake's way
# (BUILD_DIR/run/CMakeFiles/run.dir/run.cc.o is the object of run/run.cc).
set -euo pipefail
architecture=${1:?usage: check_symbols.sh ARCHITECTURE_MD BUILD_DIR OBJECT...}
build_dir=${2:?usage: check_symbols.sh ARCHITECTURE_MD BUILD_DIR OBJECT...}
shift 2
(($# > 0)) || {
  echo "check_symbols: no objects given" >&2
  exit 2
}
[[ -r $architecture ]] || {
  echo "check_symbols: cannot read $architecture" >&2
  exit 2
}

# The source file an object was compiled from: BUILD_DIR/DIR/CMakeFiles/TARGET.dir/FILE.o -> DIR/FILE.
source_of() {
  local path=${1#"$build_dir"/}
  path=$(sed -E 's#(^|/)CMakeFiles/[^/]+\.dir/#\1#; s#\.o$##' <<<"$path")
  printf '%s\n' "$path"
}

# "source|symbol" for every mutable object defined.
defined=$(
  for object in "$@"; do
    [[ -r $object ]] || {
      echo "check_symbols: cannot read $object" >&2
      exit 2
    }
    source=$(source_of "$object")
    # sysv form: name|value|class|type|size|line|section; a name may hold no "|" of its own but
    # an operator's, so the fields are counted from the end.
    nm -C --defined-only --format=sysv "$object" | awk -F'|' -v source="$source" '
      NF >= 7 {
        section = $NF; type = $(NF - 3); class = $(NF - 4)
        name = $1
        for (i = 2; i <= NF - 6; i++) name = name "|" $i
        gsub(/^ +| +$/, "", name); gsub(/ /, "", class); gsub(/ /, "", type)
        if (class !~ /^[BbDduVv]$/) next
        if (type != "OBJECT" && type != "TLS") next
        if (section !~ /^\.(data|bss|tdata|tbss)/ || section ~ /^\.data\.rel\.ro/) next
        if (name ~ /^(guard variable for |typeinfo |vtable for |VTT for |construction vtable )/) next
        if (name ~ /^(std::|__gnu_cxx::|__cxxabiv1::|DW\.ref\.|\.|__)/) next
        print source "|" name
      }'
  done | sort -u
)

# "source|symbol" for every row of the table.
listed=$(
  awk '
    /^## / { inside = ($0 == "## Mutable statics") ; next }
    inside && /^\| *`[^`]+` *\| *`[^`]+` *\|/ {
      split($0, cell, "`")
      print cell[2] "|" cell[4]
    }' "$architecture" | sort -u
)
[[ -n $listed ]] || echo "check_symbols: $architecture has no rows under \"## Mutable statics\"" >&2

status=0
while IFS='|' read -r source name; do
  [[ -n $source ]] || continue
  echo "$source: mutable data not in ARCHITECTURE.md: $name" >&2
  status=1
done < <(comm -23 <(printf '%s\n' "$defined") <(printf '%s\n' "$listed"))
while IFS='|' read -r source name; do
  [[ -n $source ]] || continue
  echo "ARCHITECTURE.md lists $name in $source, which no object defines" >&2
  status=1
done < <(comm -13 <(printf '%s\n' "$defined") <(printf '%s\n' "$listed"))
exit "$status"
