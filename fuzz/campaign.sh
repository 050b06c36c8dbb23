#!/bin/sh
# Fuzzing runs of every target side by side, from the seed corpus, the
# regression cases and whatever earlier runs in the same build found.
#
#   fuzz/campaign.sh [--build DIR] [--minutes N] [--workers N] [--once] [target ...]
#
# --build    a build with -DVELTRA_SANITIZE=ON -DVELTRA_LIBFUZZER=ON (clang);
#            default build-fuzz, as tools/run-tests.sh makes it
# --minutes  length of a campaign per target (default 30)
# --workers  fuzzing processes per target (libFuzzer's fork mode, default 4);
#            a campaign goes on past a crash and keeps every crash input
# --once     one process per target for FUZZ_SECONDS (default 60) seconds,
#            stopping at the first crash: the short runs of CI
#
# Each run keeps its logs and crash inputs in <build>/fuzz/runs/<time>/; a
# crash input belongs, once fixed, in fuzz/regressions/<target>/, where
# ctest runs it. The summary gives each target's executions and coverage
# (cov: edges of the filter's code reached, ft: features).
set -eu
cd "$(dirname "$0")/.."

build="build-fuzz"
minutes=30
workers=4
once=0
targets=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    --once) once=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets="$targets $1"; shift ;;
  esac
done
[ -n "$targets" ] || targets="filter page_stages raster_pages"

fuzzdir="$build/fuzz"
for target in $targets; do
  if [ ! -x "$fuzzdir/${target}_fuzzer" ]; then
    echo "no $fuzzdir/${target}_fuzzer: configure $build with clang, -DVELTRA_SANITIZE=ON -DVELTRA_LIBFUZZER=ON" >&2
    exit 2
  fi
done
# The seeds follow the input layouts of this build's targets.
rm -rf "$fuzzdir/seeds"
"$fuzzdir/make_fuzz_seeds" "$fuzzdir/seeds/filter" "$fuzzdir/seeds/page_stages"
"$fuzzdir/make_raster_pages_seeds" "$fuzzdir/seeds/raster_pages"
mkdir -p "$fuzzdir/runs"
run="$(cd "$fuzzdir/runs" && pwd)/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run/artifacts"

# libcups sizes a compressed stream's line buffer from the header's claim
# (calloc, up to 4 GiB, never touched): the malloc limit lets that pass,
# while the RSS limit still catches memory that is really used.
common="-timeout=30 -malloc_limit_mb=8192 -rss_limit_mb=2560 -print_final_stats=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# Fuzzing unwinds allocation stacks the quick way, which stops at the first
# frame inside libcups: the leak that libcups makes while it marks a job's
# media is known there only by the libcups function that allocated it.
# (The sanitizer test run unwinds in full and uses the precise list alone.)
suppressions="$run/leak_suppressions.txt"
cp fuzz/leak_suppressions.txt "$suppressions"
echo "leak:cupsAddOption" >>"$suppressions"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$suppressions:print_suppressions=0}"

pids=""
for target in $targets; do
  corpus="$fuzzdir/corpus/$target"
  mkdir -p "$corpus"
  cp "$fuzzdir/seeds/$target"/* "$corpus"/
  find "fuzz/regressions/$target" -type f ! -name '.*' -exec cp {} "$corpus"/ \;
  log="$run/$target.log"
  if [ "$once" -eq 1 ]; then
    set -- -max_total_time="${FUZZ_SECONDS:-60}"
  else
    set -- -max_total_time=$((minutes * 60)) -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
  fi
  echo "fuzzing $target ($*), log in $log"
  # shellcheck disable=SC2086
  "$fuzzdir/${target}_fuzzer" $common "$@" -artifact_prefix="$run/artifacts/$target-" "$corpus" >"$log" 2>&1 &
  pids="$pids $!"
done

status=0
for pid in $pids; do
  wait "$pid" || status=1
done

for target in $targets; do
  log="$run/$target.log"
  echo "== $target"
  # The last progress line: executions so far (#), cov:, ft:, corpus.
  grep -a -E "cov: " "$log" | tail -n 1
  [ "$once" -eq 0 ] || grep -a -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$log" || true
  grep -a -E "ERROR: libFuzzer|SUMMARY: |FUZZ CHECK FAILED|Test unit written to" "$log" | head -n 20 || true
done
if [ -n "$(ls -A "$run/artifacts")" ]; then
  status=1
  ls -l "$run/artifacts"
fi
[ "$status" -eq 0 ] || echo "fuzzing found problems: see $run" >&2
exit "$status"
