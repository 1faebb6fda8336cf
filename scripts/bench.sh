#!/usr/bin/env bash
# Installs what is needed, builds the project and runs every benchmark program (the programs
# named *_benchmarks under build/tests). Extra arguments go to each program, for example
#   scripts/bench.sh --benchmark_filter=Manifest
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
status=0
while IFS= read -r program; do
  echo "== ${program#"$root/build/"}"
  "$program" "$@" || status=1
done < <(find "$root/build/tests" -type f -name '*_benchmarks' -perm -u+x | sort)
exit $status
