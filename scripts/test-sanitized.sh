#!/usr/bin/env bash
# Builds the project and its tests a second time, with AddressSanitizer and
# UndefinedBehaviorSanitizer, in ./build-sanitized, and runs the whole ctest suite there: the
# end-to-end tests then drive the sanitized application, and the tests' own peers that are built
# here (the prompt-template service) run sanitized too. scripts/test.sh runs it after the plain
# suite; run it alone with
#
#   scripts/test-sanitized.sh [CTEST ARGUMENTS...]     e.g. scripts/test-sanitized.sh -R '^ftp$'
#
# Any report fails the run, also one from a process a test starts (the application, the
# prompt-template service, engine-driver). A report ends its process with status 1. Every
# AddressSanitizer and LeakSanitizer report is also written into one folder, which must be empty
# at the end (the folder is printed when it is not). UndefinedBehaviorSanitizer's reports go to
# standard error only: beside AddressSanitizer, the runtime of this toolchain (g++ 12) ignores
# its log_path. So the fixtures that start a program of this project fail the test when it does
# not end with status 0 or prints a report (tests/support/ChildProcesses.h,
# tests/support/application_process.py, tests/scripts/install-test.sh).
#
# Leak checking is on: what Qt and glib keep to the end of a process stays reachable and is not
# reported, so a report at exit is a leak of ours. tests/support/lsan-suppressions.txt lists the
# few leaks seen in libraries below ours, each with its reason.
#
# The tested code at -O1 with line tables only, the tests' own code at -O0, and no benchmarks:
# the reports still name file and line, and the build takes well under the plain build's time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-sanitized"
"$root/scripts/install-deps.sh"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
started=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
  -DVARNEL_TEST_CXX_FLAGS=-O0 -DVARNEL_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel
echo "Sanitized build: $((SECONDS - started)) s"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
# The paths in the options are quoted as the sanitizers read them, so that the checkout's path
# may hold blanks and colons: in double quotes, or in single ones when it holds a double quote.
case $root in
  *\"*\'* | *\'*\"*)
    echo "test-sanitized.sh: the sanitizers' options cannot hold a path with both kinds of quotes: $root" >&2
    exit 2
    ;;
esac
quoted() {
  case $1 in
    *\"*) printf "'%s'" "$1" ;;
    *) printf '"%s"' "$1" ;;
  esac
}
# A report's file is named after the program and its process id. (UndefinedBehaviorSanitizer's
# log_path counts only where it runs without AddressSanitizer.)
export ASAN_OPTIONS="detect_leaks=1:log_path=$(quoted "$reports/asan"):log_exe_name=1"
export LSAN_OPTIONS="suppressions=$(quoted "$root/tests/support/lsan-suppressions.txt"):print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$(quoted "$reports/ubsan"):log_exe_name=1"
status=0
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" "$@") || status=$?

if [ -n "$(find "$reports" -type f)" ]; then
  echo "Sanitizer reports (in $reports):" >&2
  find "$reports" -type f -print0 | sort -z | while IFS= read -r -d '' file; do
    echo "== $file" >&2
    head -n 80 "$file" >&2
  done
  exit 1
fi
exit "$status"
