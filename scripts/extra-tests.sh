#!/bin/sh
# Runs every scripts/extra-tests.d/*.sh in name order (fuzz runs, TSan build of
# the threading tests, the real-client test under Xvfb). Each must exit 0.
set -eu
cd "$(dirname "$0")/.."
for s in scripts/extra-tests.d/*.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  sh "$s"
done
