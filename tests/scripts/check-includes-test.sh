#!/usr/bin/env bash
# Runs the include check on small source trees made here, one case per line of the table below.
#
#   check-includes-test.sh PATH/TO/check-includes.sh
set -uo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
# case NAME EXPECTED-STATUS EXPECTED-OUTPUT FILE=CONTENT...
# Each FILE is made under a fresh src/ with CONTENT as its text (\n allowed); EXPECTED-OUTPUT
# must appear in what the check prints ("" when anything goes).
case_() {
  local name=$1 status=$2 expected=$3
  shift 3
  local root="$scratch/$name/src"
  mkdir -p "$root"
  local spec
  for spec in "$@"; do
    mkdir -p "$(dirname "$root/${spec%%=*}")"
    printf '%b\n' "${spec#*=}" >"$root/${spec%%=*}"
  done
  local output actual=0
  output=$("$check" "$root" 2>&1) || actual=$?
  if [ "$actual" -ne "$status" ] || [[ $output != *"$expected"* ]]; then
    echo "FAIL $name: status $actual (wanted $status), output:"
    echo "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

case_ downward 0 "" \
  'engine/A.cpp=#include "engine/A.h"\n#include "services/S.h"\n#include "metadata/M.h"\n#include "stores/T.h"\n#include "platform/P.h"' \
  'engine/A.h=' 'services/S.h=' 'metadata/M.h=' 'stores/T.h=' 'platform/P.h='
case_ upward 1 'src/stores/T.cpp:2: #include "engine/A.h"  (stores must not include engine)' \
  'stores/T.cpp=#include "stores/T.h"\n#include "engine/A.h"' 'stores/T.h=' 'engine/A.h='
case_ relative-to-the-folder 1 'src/services/S.cpp:3:' \
  'services/S.cpp=#include "S.h"\n#include <QString>\n#include "../app/M.h"' 'services/S.h=' 'app/M.h='
# The compiler takes platform/gui/engine/E.h, not the engine's header.
case_ beside-the-file-first 0 "" \
  'platform/gui/G.cpp=#include "engine/E.h"' 'platform/gui/engine/E.h=' 'engine/E.h='
case_ subfolder-of-a-lower-layer 0 "" \
  'ui/W.cpp=#include "platform/gui/G.h"\n#include "app/main.h"' 'platform/gui/G.h=' 'app/main.h='
case_ peers-sideways 1 'src/metadata/M.cpp:1: #include "services/S.h"  (metadata must not include services)' \
  'metadata/M.cpp=#include "services/S.h"' 'services/S.h='
case_ every-fault-named 1 '2 include(s) point up' \
  'platform/P.h=#include "ui/W.h"' 'platform/P.cpp=  #  include "app/A.h"' 'ui/W.h=' 'app/A.h='
case_ not-an-include 0 "" \
  'engine/A.cpp=// #include "app/A.h"\n#include <app/A.h>\nconst char *s = "#include \\"app/A.h\\"";' 'app/A.h='
# An executable's entry point wires the layers together; only a file of that exact name may.
case_ main-includes-any-layer 0 "" \
  'app/main.cpp=#include "ui/W.h"\n#include "app/A.h"' 'services/tool/main.cpp=#include "app/A.h"' 'ui/W.h=' 'app/A.h='
case_ only-main-cpp-is-an-entry-point 1 'src/app/main.h:1: #include "ui/W.h"  (app must not include ui)' \
  'app/main.h=#include "ui/W.h"' 'app/domain.cpp=' 'ui/W.h='
case_ unknown-names-ignored 0 "" \
  'engine/A.cpp=#include "A.moc"\n#include "tests/support/X.h"'

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
