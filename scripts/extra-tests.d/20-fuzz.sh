#!/bin/sh
# Builds the libFuzzer targets with clang and runs each briefly
# (SUMS_FUZZ_SECONDS, default 5). Inputs in fuzz/corpus/<target>/ (crash
# inputs kept as regressions among them) are replayed first.
set -eu
cd "$(dirname "$0")/../.."
ls fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
seconds=${SUMS_FUZZ_SECONDS:-5}
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSUMS_FUZZ=ON -DSUMS_BENCH=OFF >/dev/null
fi
targets=""
for src in fuzz/*_fuzz.cpp; do targets="$targets $(basename "$src" .cpp)"; done
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$(nproc)" --target $targets
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus=fuzz/corpus/$name
  work=build-fuzz/corpus/$name
  mkdir -p "$work" build-fuzz/artifacts
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz $name for ${seconds}s"
  "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/artifacts/"$name"- "$work" >build-fuzz/"$name".log 2>&1 || {
    tail -40 build-fuzz/"$name".log
    echo "fuzz target $name failed; the crash input is in build-fuzz/artifacts/"
    exit 1
  }
done
