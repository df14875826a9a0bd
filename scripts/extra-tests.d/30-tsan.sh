#!/bin/sh
# The threading tests (suites named Thread*) under ThreadSanitizer: thread
# records, the runtime lock and its hand-overs, PostEvent across threads,
# closing another thread's window, and data stores read by several threads
# while the read-lease keeper runs, and the runtime heap shared by threads.
# Builds only ui_tests, data_tests and runtime_tests in build-tsan.
set -eu
cd "$(dirname "$0")/../.."
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DSUMS_TSAN=ON -DSUMS_BENCH=OFF >/dev/null
fi
cmake --build build-tsan -j 2 --target ui_tests data_tests runtime_tests
SDL_NO_SIGNAL_HANDLERS=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timeout -k 10 900 build-tsan/tests/ui_tests --gtest_filter='Thread*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timeout -k 10 600 build-tsan/tests/data_tests --gtest_filter='Thread*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timeout -k 10 600 build-tsan/tests/runtime_tests --gtest_filter='Thread*'
