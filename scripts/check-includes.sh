#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a higher layer, or one of its peer layer.
# The layers, highest first (DEVELOPERS.md explains them):
#
#   ui → app → ingest → engine → services, metadata (peers) → stores → platform
#
# Only `#include "…"` lines are read. A name is looked up beside the including file first and
# then under src/, as the compiler does: `#include "Foo.h"` inside src/engine is engine/Foo.h.
# An executable's entry point, a file named main.cpp, puts the layers together and may include
# any of them.
# Every fault is printed as FILE:LINE with the line itself; the exit status is 1 when there is
# one, 0 otherwise.
#
#   scripts/check-includes.sh [SRC_DIR]     (default: the src folder of this checkout)
set -euo pipefail

src=${1:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src"}
src=$(cd "$src" && pwd)

# Lower rank = lower layer. services and metadata share a rank: peers, neither includes the other.
declare -A rank=([platform]=0 [stores]=1 [metadata]=2 [services]=2 [engine]=3 [ingest]=4 [app]=5 [ui]=6)

# Includes that are known to point the wrong way and are being removed. Each entry is
# "FILE (relative to src) INCLUDED-NAME". Keep this list empty; an entry is only a stopgap.
allowed=()

is_allowed() {
  local entry
  for entry in "${allowed[@]}"; do
    [ "$entry" = "$1 $2" ] && return 0
  done
  return 1
}

# The layer of a path relative to src, in the variable `layer`: its first folder, when that is a
# layer; empty otherwise.
layer_of() {
  layer=${1%%/*}
  if [ "$layer" = "$1" ] || [ -z "${rank[$layer]+set}" ]; then
    layer=""
  fi
}

# PATH with its "." and ".." parts resolved, in the variable `normal` (no process per include).
normalize() {
  local part
  local -a parts=() split=()
  IFS=/ read -r -a split <<<"$1"
  for part in "${split[@]}"; do
    case $part in
      '' | .) ;;
      ..) [ ${#parts[@]} -gt 0 ] && unset 'parts[${#parts[@]}-1]' ;;
      *) parts+=("$part") ;;
    esac
  done
  local IFS=/
  normal="/${parts[*]}"
}

pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
faults=0
while IFS= read -r -d '' file; do
  relative=${file#"$src"/}
  layer_of "$relative"
  from=$layer
  [ -n "$from" ] || continue
  [ "${relative##*/}" = main.cpp ] && continue
  dir=${file%/*}
  number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ $line =~ $pattern ]] || continue
    name=${BASH_REMATCH[1]}
    # Beside the including file first, then from src/, as the compiler looks them up.
    normalize "$dir/$name"
    if [ ! -e "$normal" ]; then
      normalize "$src/$name"
    fi
    target=$normal
    [[ $target == "$src"/* ]] || continue
    layer_of "${target#"$src"/}"
    to=$layer
    [ -n "$to" ] || continue
    if [ "${rank[$to]}" -gt "${rank[$from]}" ] || { [ "${rank[$to]}" -eq "${rank[$from]}" ] && [ "$to" != "$from" ]; }; then
      is_allowed "$relative" "${target#"$src"/}" && continue
      echo "src/$relative:$number: $line  ($from must not include $to)"
      faults=$((faults + 1))
    fi
  done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) point up or sideways; the layers, highest first:" \
    "ui → app → ingest → engine → services, metadata (peers) → stores → platform" >&2
  exit 1
fi
echo "Includes point down only."
