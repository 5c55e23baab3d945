#!/usr/bin/env bash
# Checks that the program's folders depend on each other only along the arrows of ARCHITECTURE.md:
#
#   run     -> pages catalog fatal dos spill
#   pages   -> fatal dos spill, and of catalog only the record layouts (catalog/records.h)
#   catalog -> btrieve fatal dos
#   fatal   -> dos
#   tools   -> btrieve catalog dos
#   spill   -> dos
#   btrieve, dos -> nothing of the project
#
# both in the #include "folder/..." lines of each folder's sources and in the libraries its
# CMakeLists.txt files link. Prints every dependency against the arrows and fails when there is one.
#
#   check_dependencies.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: check_dependencies.sh SOURCE_DIR}
cd "$source_dir"

declare -A allowed=(
  [run]="pages catalog fatal dos spill"
  [pages]="fatal dos spill"
  [catalog]="btrieve fatal dos"
  [fatal]="dos"
  [tools]="btrieve catalog dos"
  [btrieve]=""
  [dos]=""
  [spill]="dos"
)
# The one header of another folder that a folder may include although the folder is not allowed.
declare -A allowed_headers=([pages]="catalog/records.h")

# The folder each library of the project belongs to; libraries not listed are not the project's.
declare -A library_folder=(
  [run]=run [pages]=pages [catalog]=catalog [catalog_records]=catalog [fatal]=fatal [dos]=dos
  [btrieve]=btrieve [spill]=spill [btrutil_files]=tools [btrutil_commands]=tools [catalogue_text]=tools
)
# The one library of another folder that a folder may link although the folder is not allowed.
declare -A allowed_libraries=([pages]="catalog_records")

status=0
complain() {
  echo "$1" >&2
  status=1
}

for folder in "${!allowed[@]}"; do
  [[ -d $folder ]] || complain "$folder: no such folder"
  while IFS=: read -r file line text; do
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$text")
    target=${header%%/*}
    [[ $header == */* && -n ${allowed[$target]+x} ]] || continue  # system and third-party headers
    [[ $target == "$folder" ]] && continue
    [[ " ${allowed[$folder]} " == *" $target "* ]] && continue
    [[ " ${allowed_headers[$folder]:-} " == *" $header "* ]] && continue
    complain "$file:$line: $folder includes $header"
  done < <(grep -rn --include='*.h' --include='*.cc' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true)

  while IFS= read -r cmake_file; do
    # Every target_link_libraries call, joined onto one line: the target, then what it links.
    tr '\n' ' ' <"$cmake_file" | grep -o 'target_link_libraries([^)]*)' | while read -r call; do
      words=$(sed 's/target_link_libraries(\(.*\))/\1/' <<<"$call")
      read -r -a parts <<<"$words"
      for library in "${parts[@]:1}"; do
        linked=${library_folder[$library]:-}
        [[ -z $linked || $linked == "$folder" ]] && continue
        [[ " ${allowed[$folder]} " == *" $linked "* ]] && continue
        [[ " ${allowed_libraries[$folder]:-} " == *" $library "* ]] && continue
        echo "$cmake_file: ${parts[0]} links $library ($linked)" >&2
        echo failed
      done
    done | grep -q failed && status=1
  done < <(find "$folder" -name CMakeLists.txt)
done

exit "$status"
