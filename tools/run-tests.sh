#!/bin/sh
# Sets up what is missing, builds, and runs the whole test suite: the normal
# build and its Debian package, then two jobs in two threads on a build with
# ThreadSanitizer, then the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then short fuzzing runs.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh --all

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Debian package from that build: lintian, then installed with apt,
# checked where CUPS looks for it, and purged again, leaving the machine as
# it was (tests/package_check.sh).
./tests/package_check.sh build

# Two jobs in two threads, on a build with ThreadSanitizer: the jobs must
# share no state. Only that test is built, and any report fails it. Its
# cases are listed only when ctest runs (it is run directly here), and it
# runs without address randomisation where setarch allows, as clang 14's
# ThreadSanitizer cannot map its shadow memory under the wider randomisation
# of recent kernels.
tsan="build-tsan"
CC=clang CXX=clang++ cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_TSAN=ON \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$tsan" -j "$jobs" --target concurrent_jobs_test
fixed=""
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed="setarch $(uname -m) -R"; fi
TSAN_OPTIONS="halt_on_error=1" $fixed "$tsan/tests/concurrent_jobs_test"

# The same suite on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
san="build-sanitize"
CC=clang CXX=clang++ cmake -S . -B "$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_SANITIZE=ON >/dev/null
cmake --build "$san" -j "$jobs"

# Any sanitizer report fails the run: the process that makes it aborts (the
# tests run the filter as a child and check how it ended), and every report,
# from a test, from a filter it started or from one that a test's CUPS
# scheduler started (as user lp), also lands in $reports, which must stay
# empty. Stacks of allocations are unwound in full, through libcups, so that
# the leaks of libcups itself can be told apart (fuzz/leak_suppressions.txt).
reports=$(mktemp -d /tmp/veltra-sanitizer-reports-XXXXXX)
chmod 1777 "$reports"
suppressions="$reports/.leak_suppressions.txt"
cp fuzz/leak_suppressions.txt "$suppressions"
chmod 644 "$suppressions"
ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:fast_unwind_on_malloc=0:log_path=$reports/asan"
UBSAN_OPTIONS="abort_on_error=1:halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
status=0
ctest --test-dir "$san" --output-on-failure -j "$jobs" || status=$?
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
if [ -n "$(ls "$reports")" ]; then
  for report in "$reports"/*; do
    echo "=== sanitizer report $report"
    cat "$report"
  done
  echo "sanitizer reports are kept in $reports" >&2
  status=1
else
  rm -rf "$reports"
fi
[ "$status" -eq 0 ] || exit "$status"

# Short fuzzing runs of each target from the seed corpus, on a build whose
# code also reports coverage to libFuzzer (clang only); fuzz/campaign.sh
# runs longer campaigns on the same build. A crash leaves its input under
# build-fuzz/fuzz/runs/: add it to fuzz/regressions/<target>/ with the fix.
fuzz="build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_SANITIZE=ON \
  -DVELTRA_LIBFUZZER=ON >/dev/null
cmake --build "$fuzz" -j "$jobs" --target filter_fuzzer page_stages_fuzzer raster_pages_fuzzer make_fuzz_seeds \
  make_raster_pages_seeds
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" ./fuzz/campaign.sh --build "$fuzz" --once
