#!/bin/sh
# Builds and runs every benchmark; each prints its figures beside its peer's.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
for b in build/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
