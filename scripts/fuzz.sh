#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) into ./build-fuzz and runs them, several at once, each for a
# bounded time:
#
#   scripts/fuzz.sh [--seconds N] [--jobs J] [--skip HARNESS]... [--seeds-only] [HARNESS...]
#
# HARNESS is a folder name under tests/fuzz/corpus (sidecar_reader, sidecar_writer,
# reply_decoders, manifest_loader, jpeg_reader, jpeg_writer); all of them when none is named.
# --seconds is each harness's running time (default 600), --jobs how many run at once (default:
# the number of cores), --skip leaves a harness out.
#
# Each run starts from the committed seeds in tests/fuzz/corpus/HARNESS and from the inputs that
# earlier runs kept in build-fuzz/corpus/HARNESS, and adds the new inputs it finds to the latter.
# With --seeds-only (the short run of scripts/test.sh) it starts from the seeds alone and keeps
# nothing.
# An input that crashes the code, trips a sanitizer, hangs or runs out of memory is saved in
# tests/fuzz/crashes/HARNESS/ (ignored by git); run build-fuzz/tests/fuzz/fuzz_HARNESS FILE to
# reproduce it. Each harness's output is in build-fuzz/logs/HARNESS.log. The exit status is
# non-zero when any harness found something.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

seconds=600
jobs=$(nproc)
skip=()
seeds_only=false
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --skip) skip+=("$2"); shift 2 ;;
    --seeds-only) seeds_only=true; shift ;;
    -h|--help) sed -n '2,22s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "Unknown option $1 (see --help)." >&2; exit 2 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done
if [ ${#harnesses[@]} -eq 0 ]; then
  for folder in "$root"/tests/fuzz/corpus/*/; do
    harnesses+=("$(basename "$folder")")
  done
fi
selected=()
for name in "${harnesses[@]}"; do
  [ -d "$root/tests/fuzz/corpus/$name" ] || { echo "No harness named $name." >&2; exit 2; }
  for skipped in "${skip[@]+"${skip[@]}"}"; do
    [ "$name" = "$skipped" ] && continue 2
  done
  selected+=("$name")
done

"$root/scripts/install-deps.sh"
started=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_TESTING=OFF -DVARNEL_FUZZ=ON >/dev/null
cmake --build "$build" --target varnel_fuzzers --parallel "$jobs"
echo "Fuzz build: $((SECONDS - started)) s"
[ ${#selected[@]} -gt 0 ] || exit 0

mkdir -p "$build/logs"
kept="$build/corpus"
if $seeds_only; then
  kept=$(mktemp -d -t varnel-fuzz-corpus.XXXXXX)
  trap 'rm -rf "$kept"' EXIT
fi
run() {
  local name=$1
  local corpus="$kept/$name" crashes="$root/tests/fuzz/crashes/$name" scratch="$build/tmp/$name"
  # A harness's scratch folder outlives a crash; here the next run clears what is left.
  rm -rf "$scratch"
  mkdir -p "$corpus" "$crashes" "$scratch"
  # Standard output is closed (-close_fd_mask=1): the code under test logs every step there.
  TMPDIR="$scratch" "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$root/tests/fuzz/corpus/$name" \
    >"$build/logs/$name.log" 2>&1
}

echo "Fuzzing ${selected[*]} for $seconds s each, $jobs at a time"
started=$SECONDS
declare -A pids=()
failed=()
for name in "${selected[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run "$name" &
  pids[$name]=$!
done
for name in "${selected[@]}"; do
  status=0
  wait "${pids[$name]}" || status=$?
  log="$build/logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$name: ok, ${runs:-?} inputs, ${speed:-?} per second"
  else
    failed+=("$name")
    echo "$name: FAILED (exit status $status) after ${runs:-?} inputs; the end of $log:"
    tail -n 40 "$log"
  fi
done
echo "Fuzzing took $((SECONDS - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]} (inputs in tests/fuzz/crashes/)" >&2
  exit 1
fi
