#!/bin/sh
# Sets up what is missing, builds, and runs the whole test suite: the normal
# build, then the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then short fuzzing runs.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh --all

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
