#!/bin/sh
# The threading tests (suites named Thread*) under ThreadSanitizer: thread
# records, the runtime lock and its hand-overs, PostEvent across threads and
# closing another thread's window. Builds only ui_tests in build-tsan.
set -eu
cd "$(dirname "$0")/../.."
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DSUMS_TSAN=ON -DSUMS_BENCH=OFF >/dev/null
fi
cmake --build build-tsan -j 2 --target ui_tests
SDL_NO_SIGNAL_HANDLERS=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timeout -k 10 900 build-tsan/tests/ui_tests --gtest_filter='Thread*'
