#!/bin/sh
# scripts/build.sh DIR [cmake options...] — configure (once) and build into DIR.
set -eu
cd "$(dirname "$0")/.."
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)"
