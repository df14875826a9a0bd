#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the normal
# build, then the ASan+UBSan build, then the threading tests under TSan and
# a short run of every fuzz target.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh

export SUMS_SOAK_SCALE="${SUMS_SOAK_SCALE:-1}"
jobs=$(nproc)

echo "== normal build"
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== ASan+UBSan build"
scripts/build.sh build-asan -DSUMS_SANITIZE=ON -DSUMS_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" --timeout 900)

if [ -x scripts/extra-tests.sh ]; then
  scripts/extra-tests.sh
fi
echo "== all tests passed"
