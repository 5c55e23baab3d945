#!/usr/bin/env bash
# The symbol check on small objects: objects whose mutable data are all listed pass, and each kind
# of mutable data left out of the list (a global, a function's static, a thread-local, an inline
# variable), a row for data no object defines and a row naming the wrong file make it fail, while
# constant tables, guard variables and the standard library's own objects never do.
set -euo pipefail
check=${1:?usage: check_symbols_test.sh CHECK_SCRIPT CXX}
cxx=${2:?usage: check_symbols_test.sh CHECK_SCRIPT CXX}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# The list every case starts from: the two mutable objects of the base source.
base_rows='| `lib/base.cc` | `counter` | counted calls |
| `lib/base.cc` | `made()::value` | made once, on first use |'

# The base source: two listed mutable objects, and data that are never mutable.
base_source='#include <iostream>
struct made_type { made_type(); int n; };
made_type::made_type() : n(std::cin.good() ? 1 : 2) {}
int counter = 0;
made_type& made() { static made_type value; return value; }
extern const char* const names[];
const char* const names[] = {"one", "two"};
extern const int limits[];
constexpr int limits[] = {1, 2, 3};
int next() { return ++counter + limits[counter % 3] + names[0][0]; }'

objects=()
# compile NAME SOURCE: the object of lib/NAME.cc where CMake would put it.
compile() {
  local dir="$tree/build/lib/CMakeFiles/lib.dir"
  mkdir -p "$dir" "$tree/src"
  printf '%s\n' "$2" >"$tree/src/$1.cc"
  "$cxx" -std=c++20 -O2 -fPIE -I"$tree/src" -c "$tree/src/$1.cc" -o "$dir/$1.cc.o"
  objects+=("$dir/$1.cc.o")
}

# architecture ROWS: the note with its table of mutable statics, then a heading after it.
architecture() {
  printf '# Architecture\n\n## Mutable statics\n\n| File | Symbol | Why |\n|---|---|---|\n%s\n\n## After\n\n| `lib/base.cc` | `next` | not in the table |\n' \
    "$1" >"$tree/ARCHITECTURE.md"
}

start() {
  rm -rf "${tree:?}"/*
  objects=()
  compile base "$base_source"
  architecture "$base_rows"
}

# expect pass|fail WHAT [TEXT]: the check's verdict, and TEXT in what it prints on a failure.
expect() {
  local want=$1 what=$2 text=${3:-}
  if output=$(bash "$check" "$tree/ARCHITECTURE.md" "$tree/build" "${objects[@]}" 2>&1); then
    got=pass
  else
    got=fail
  fi
  if [[ $got != "$want" ]]; then
    echo "check_symbols: $what: expected $want, got $got" >&2
    echo "$output" >&2
    exit 1
  fi
  if [[ -n $text && $output != *"$text"* ]]; then
    echo "check_symbols: $what: the message does not name $text:" >&2
    echo "$output" >&2
    exit 1
  fi
}

start
expect pass "every mutable object listed; constant tables, a guard variable and <iostream>'s own"

# Each case: a second source, the verdict, and what the message must name.
while IFS=$'\t' read -r what source want text; do
  start
  compile second "$(printf '%b' "$source")"
  expect "$want" "$what" "$text"
done <<'EOF'
an unlisted global	int hits = 0;\nint hit() { return ++hits; }	fail	lib/second.cc: mutable data not in ARCHITECTURE.md: hits
an unlisted global in an unnamed namespace	namespace { int hits = 0; }\nint hit() { return ++hits; }	fail	(anonymous namespace)::hits
an unlisted static of a function	int& tally() { static int n; return n; }	fail	tally()::n
an unlisted thread-local	thread_local int depth = 0;\nint deeper() { return ++depth; }	fail	depth
an unlisted inline variable	inline int shared_count = 0;\nint share() { return ++shared_count; }	fail	shared_count
an unlisted global with an initial value	int start_at = 7;\nint begin() { return start_at++; }	fail	start_at
constant data only	extern const char* const words[];\nconst char* const words[] = {"a", "b"};\nconstexpr int sizes[] = {1, 2};\nint size_of(int i) { return sizes[i] + words[i][0]; }	pass	
EOF

start
architecture "$base_rows
| \`lib/base.cc\` | \`gone\` | no longer there |"
expect fail "a row for data no object defines" "ARCHITECTURE.md lists gone in lib/base.cc"

start
architecture '| `lib/base.cc` | `counter` | counted calls |
| `lib/other.cc` | `made()::value` | made once, on first use |'
expect fail "a row naming the wrong file" "lib/base.cc: mutable data not in ARCHITECTURE.md: made()::value"

start
architecture '| `lib/base.cc` | `counter` | counted calls |'
printf '\n## Mutable statics, again\n\n| `lib/base.cc` | `made()::value` | outside the table |\n' >>"$tree/ARCHITECTURE.md"
expect fail "a row under another heading" "made()::value"
