#!/usr/bin/env bash
# Installs what is needed, builds the project and runs every test. The tests start their own
# peers (a private D-Bus session with a throw-away keyring, ...) and stop them again. Then the
# whole suite runs a second time in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/test-sanitized.sh), where any report fails the run. Then, when clang is installed,
# every fuzz harness runs for a few seconds on its seed inputs (scripts/fuzz.sh runs them for
# longer).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
(
  export QT_QPA_PLATFORM=offscreen
  cd "$root/build"
  ctest --output-on-failure --parallel "$(nproc)"
)

"$root/scripts/test-sanitized.sh"

if command -v clang++ >/dev/null 2>&1; then
  # Harnesses whose known finding is being fixed, kept out of this run until the fix lands:
  # empty the list then.
  known_findings=()
  skips=()
  for name in "${known_findings[@]}"; do skips+=(--skip "$name"); done
  "$root/scripts/fuzz.sh" --seconds 15 --seeds-only "${skips[@]}"
fi
