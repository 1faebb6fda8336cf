#!/usr/bin/env bash
# Installs what is needed, builds the application and its prompt-template service (only those)
# and installs them under PREFIX (default ~/.local) with the helper script of the Photo Mechanic
# auto-launch, the desktop entry and the icon:
#   scripts/install.sh [PREFIX]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${1:-$HOME/.local}
"$root/scripts/build.sh" varnel-captions varnel-prompt-service
cmake --install "$root/build" --prefix "$prefix"
