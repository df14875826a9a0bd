#!/bin/sh
# Installs the Debian 12 packages sumsdemo needs to build, test and run.
# Idempotent: only what is missing is installed, and apt-get update runs once
# and only when something is missing.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config ccache git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsdl2-dev libsdl2-ttf-dev libsdl2-image-dev libfontconfig-dev
  fonts-liberation2 fonts-comic-neue fonts-dejavu-core
  libssl-dev libsqlite3-dev sqlite3
  xvfb xauth xdotool"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
