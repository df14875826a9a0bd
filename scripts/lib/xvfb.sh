# Shared by the real-client tests: start a private Xvfb and clean up after.
# Usage (sourced, after `set -eu`):
#   xvfb_start NAME FIRST_DISPLAY SCREEN SECONDS
# picks a free display from FIRST_DISPLAY on, starts Xvfb bounded by SECONDS,
# waits for its socket and exports DISPLAY. It sets $work (a scratch folder)
# and installs a trap that kills $client (the program under test, when set),
# stops Xvfb and removes $work. NAME prefixes every message.
xvfb_start() {
  xvfb_name=$1
  work=$(mktemp -d)
  client=""
  display=""
  n=$2
  while [ "$n" -lt $(($2 + 9)) ]; do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
    n=$((n + 1))
  done
  [ -n "$display" ] || { echo "$xvfb_name: no free display number"; exit 1; }
  timeout -k 5 "$4" Xvfb "$display" -screen 0 "$3" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  trap xvfb_cleanup EXIT INT TERM
  i=0
  while [ ! -e "/tmp/.X11-unix/X${display#:}" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "$xvfb_name: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    sleep 0.1
  done
  export DISPLAY="$display"
}

xvfb_cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Builds TARGET in $build unless PROGRAM is already there.
xvfb_need() {
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$1: $tool is not installed"; exit 1; }
  done
  if [ ! -x "$build/$2" ]; then
    [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
    cmake --build "$build" -j 2 --target "$(basename "$2")"
  fi
}
