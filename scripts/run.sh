#!/bin/sh
# Installs what is missing, builds, and starts sumsdemo on the desktop: the
# application frame with the demonstration window beside it.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
  echo "sumsdemo needs a desktop (no DISPLAY is set); without one, build/app/sumsdemo --tour DIR saves a screenshot of every window into DIR."
  exit 1
fi
exec build/app/sumsdemo "$@"
