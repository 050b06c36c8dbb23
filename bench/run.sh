#!/bin/sh
# Builds the filter and the benchmark programs in Release and runs the suite;
# the tables land in bench/README.md. Arguments go to bench/suite.py
# (--quick for a trial run, --help for the rest).
#
#   bench/run.sh [--quick] [--rounds N] [--only WORKLOAD] ...
#
# BENCH_BUILD_DIR chooses the build directory (default build-bench).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

if ! grep -q 'add_subdirectory(bench)' "$root/CMakeLists.txt"; then
  echo "run.sh: the top-level CMakeLists.txt does not include bench/ (see bench/README.md)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRA_BUILD_BENCH=ON -DVELTRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel --target bench_programs >/dev/null
exec python3 "$root/bench/suite.py" --build "$build" "$@"
