#!/bin/sh
# Installs what is missing, builds, and starts the program's main job.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/app/sumsdemo "$@"
