#!/bin/sh
# scripts/screenshots.sh [DIR] — rebuilds sumsdemo and plays its tour on the
# offscreen driver, saving a screenshot of every window into DIR (default
# docs/screenshots, the pictures the README shows and the reference the
# screenshot test compares against). Rerun it after changing a design.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-docs/screenshots}
build=${SUMS_BUILD:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j 2 --target sumsdemo
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
# A fresh configuration folder: no remembered calculator positions.
SUMSDEMO_HOME="$home" SUMSDEMO_DATA="$home/data" SDL_NO_SIGNAL_HANDLERS=1 \
  timeout -k 5 120 "$build/app/sumsdemo" --tour "$dir"
echo "screenshots in $dir"
