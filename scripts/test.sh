#!/usr/bin/env bash
# Installs what is needed, builds the project and runs every test. The tests start their own
# peers (a private D-Bus session with a throw-away keyring, ...) and stop them again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$root/build"
ctest --output-on-failure --parallel "$(nproc)"
