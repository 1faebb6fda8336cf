#!/usr/bin/env bash
# Installs what is missing, then configures and builds the project in ./build: everything (the
# tests and benchmarks included) by default, or only the targets named, e.g.
#   scripts/build.sh varnel-captions
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DBUILD_TESTING=ON
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$root/build" --parallel "${targets[@]}"
