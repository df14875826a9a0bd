#!/bin/sh
# A real client on a real X server: ui_demo runs on Xvfb with the SDL
# backend, xdotool clicks and types into its window, and the events the
# window's loop receives are checked. Everything is bounded with timeout.
set -eu
cd "$(dirname "$0")/../.."
build=${SUMS_XVFB_BUILD:-build}
. scripts/lib/xvfb.sh
xvfb_need 40-xvfb tools/ui_demo
xvfb_start 40-xvfb 91 1024x768x24 120
SUMS_UI_BACKEND=sdl SDL_NO_SIGNAL_HANDLERS=1 SDL_MOUSE_FOCUS_CLICKTHROUGH=1 \
  timeout -k 5 60 "$build/tools/ui_demo" >"$work/out" 2>&1 &
client=$!
wid=$(timeout -k 2 20 xdotool search --sync --name "Window system demo" | head -1)
[ -n "$wid" ] || { echo "40-xvfb: the window did not appear"; cat "$work/out"; exit 1; }
timeout -k 2 10 xdotool windowfocus --sync "$wid" || true
at() { sed -n "s/^control $1 \([0-9]*\),\([0-9]*\)$/\1 \2/p" "$work/out"; }
click() {
  set -- $(at "$1")
  timeout -k 2 10 xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.3
}
click 2                                  # the entry
timeout -k 2 10 xdotool type --delay 30 "Hi"
timeout -k 2 10 xdotool key Tab          # leaves the entry: Accepted
sleep 0.3
click 4                                  # a cell of the list
timeout -k 2 10 xdotool key Down F2      # list arrow, alerted key
sleep 0.3
click 11                                 # Cancel closes the window
wait "$client" || { echo "40-xvfb: ui_demo failed"; cat "$work/out"; exit 1; }
client=""
fail=0
for expected in \
  "event EVENT:OpenWindow field 0" \
  "event EVENT:Accepted field 2 key 0x9" \
  "name Hi" \
  "event EVENT:Selected field 4 key 0x9" \
  "event EVENT:NewSelection field 4 key 0x1" \
  "event EVENT:NewSelection field 4 key 0x28" \
  "event EVENT:AlertKey field 4 key 0x71" \
  "event EVENT:Accepted field 11 key 0x1" \
  "closed"; do
  grep -q "^$expected" "$work/out" || { echo "40-xvfb: missing '$expected'"; fail=1; }
done
if [ $fail -ne 0 ]; then cat "$work/out"; exit 1; fi
echo "40-xvfb: real window driven by xdotool: events as expected"
