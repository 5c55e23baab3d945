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
# both in the #include lines of each folder's sources, however the header is spelled
# ("folder/x.h", <folder/x.h>, "../folder/x.h", "folder/../other/x.h"), and in the libraries its
# CMakeLists.txt files link; and the engine's names (btrieve::) in code outside btrieve/, catalog/
# and tools/, which reach the engine only through the access layer's btv_ names. Prints every
# dependency against the arrows and fails when there is one.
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
  # Each include as the folder path it names: quoted and bracketed alike, one that begins with
  # "./" or "../" taken from the including file's folder, "." and ".." parts resolved. A header
  # named without a folder lies beside the file or is the system's.
  while IFS=: read -r file line header; do
    target=${header%%/*}
    [[ $header == */* && -n ${allowed[$target]+x} ]] || continue  # system and third-party headers
    [[ $target == "$folder" ]] && continue
    [[ " ${allowed[$folder]} " == *" $target "* ]] && continue
    [[ " ${allowed_headers[$folder]:-} " == *" $header "* ]] && continue
    complain "$file:$line: $folder includes $header"
  done < <(grep -rn --include='*.h' --include='*.cc' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$folder" |
    awk -F: '{
      file = $1; line = $2; text = $0; sub(/^[^:]*:[^:]*:/, "", text)
      if (!match(text, /include[[:space:]]*["<][^">]*[">]/)) next
      header = substr(text, RSTART, RLENGTH); sub(/^include[[:space:]]*["<]/, "", header)
      header = substr(header, 1, length(header) - 1)
      if (header ~ /^\.\.?\//) { dir = file; sub(/\/[^\/]*$/, "", dir); header = dir "/" header }
      n = split(header, parts, "/"); depth = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (depth > 0) depth--; else kept[++depth] = ".."; continue }
        kept[++depth] = parts[i]
      }
      path = ""
      for (i = 1; i <= depth; i++) path = path (i > 1 ? "/" : "") kept[i]
      print file ":" line ":" path
    }')

  # The engine's names in code (comments left out) of a folder that reaches it through the layer.
  if [[ $folder != btrieve && $folder != catalog && $folder != tools ]]; then
    while IFS=: read -r file line text; do
      complain "$file:$line: $folder names the engine: $text"
    done < <(grep -rn --include='*.h' --include='*.cc' 'btrieve::' "$folder" |
      awk -F: '{ code = $0; sub(/^[^:]*:[^:]*:/, "", code); sub(/\/\/.*/, "", code)
                 if (code ~ /btrieve::/) print }')
  fi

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
