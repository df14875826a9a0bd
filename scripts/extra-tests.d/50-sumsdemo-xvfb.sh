#!/bin/sh
# sumsdemo as a real client on a real X server: the frame and the
# demonstration window appear, xdotool opens calculators with real clicks,
# moves one (its position lands in kqCalculator.ini), calculates with real
# clicks and key presses, and OK puts the value into the demonstration
# window's field (read back by a script playing alongside). Bounded with
# timeout throughout.
set -eu
cd "$(dirname "$0")/../.."
build=${SUMS_XVFB_BUILD:-build}
. scripts/lib/xvfb.sh
xvfb_need 50-sumsdemo-xvfb app/sumsdemo
xvfb_start 50-sumsdemo-xvfb 81 1280x1024x24 180
fail() { echo "50-sumsdemo-xvfb: $1"; cat "$work/out" 2>/dev/null; exit 1; }

# The script only watches: it waits for the two calculators the real input
# opens and closes, then reads the field the lookup filled.
cat >"$work/watch.txt" <<'SCRIPT'
wait "Calculator Procedure Demonstration" 30000
wait "Calculator" 30000
waitclose "Calculator" 30000
wait "Calculator" 30000
waitclose "Calculator" 30000
wait "Calculator Procedure Demonstration"
print aNumber
SCRIPT
mkdir -p "$work/home"
SUMSDEMO_HOME="$work/home" SUMSDEMO_DATA="$work/data" SUMS_UI_BACKEND=sdl SDL_NO_SIGNAL_HANDLERS=1 \
  SDL_MOUSE_FOCUS_CLICKTHROUGH=1 timeout -k 5 120 "$build/app/sumsdemo" --script "$work/watch.txt" \
  >"$work/out" 2>&1 &
client=$!

timeout -k 2 20 xdotool search --sync --name "Demo of Calculator Procedure Template" >/dev/null ||
  fail "the frame did not appear"
demo=$(timeout -k 2 20 xdotool search --sync --name "Calculator Procedure Demonstration" | head -1)
[ -n "$demo" ] || fail "the demonstration window did not appear"

# Dialog units of a window from its declared size (width x height in units)
# and its size on the screen: prints the pixel centre of a rectangle.
centre() { # window du_w du_h x y w h
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$WIDTH $HEIGHT $2 $3 $4 $5 $6 $7" |
    awk '{ sx = $1 / $3; sy = $2 / $4; printf "%d %d\n", ($5 + $7 / 2) * sx, ($6 + $8 / 2) * sy }'
}
click_at() { # window x y
  timeout -k 2 10 xdotool windowfocus --sync "$1" 2>/dev/null || true
  timeout -k 2 10 xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.4
}
calculator() {
  for i in $(seq 1 50); do
    for w in $(xdotool search --name "^Calculator\$" 2>/dev/null); do echo "$w"; return; done
    sleep 0.1
  done
}
# A cell of the template calculator's list (80 x 81 units at 6,26; 4 x 6 cells).
cell() { # window row column
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$WIDTH $HEIGHT $2 $3" |
    awk '{ sx = $1 / 92; sy = $2 / 135; printf "%d %d\n", (6 + 20 * ($4 - 1) + 10) * sx, (26 + 81 * ($3 - 0.5) / 6) * sy }'
}

# 1. "Try :->" (4 columns) by a real click; move the calculator; Esc.
set -- $(centre "$demo" 318 218 222 23 44 15)
click_at "$demo" "$1" "$2"
calc=$(calculator)
[ -n "$calc" ] || fail "no calculator after a real click on Try"
timeout -k 2 10 xdotool windowmove --sync "$calc" 300 200 || true
xdotool getwindowname "$calc" >/dev/null 2>&1 || fail "the calculator went away when moved"
sleep 0.5
timeout -k 2 10 xdotool windowfocus --sync "$calc" 2>/dev/null || true
timeout -k 2 10 xdotool key Escape
sleep 0.5
ini="$work/home/kqCalculator.ini"
[ -f "$ini" ] || fail "no kqCalculator.ini after moving the calculator"
grep -qi '^\[CalculatorTpl\]' "$ini" || fail "no CalculatorTpl section in $ini"
x=$(sed -n 's/^X=//p' "$ini"); y=$(sed -n 's/^Y=//p' "$ini")
[ "${x:-0}" -gt 100 ] && [ "${y:-0}" -gt 50 ] || fail "position in $ini is X=$x Y=$y"

# 2. The lookup button; 7 + 3 = with real clicks and real keys; OK by a click.
set -- $(centre "$demo" 318 218 276 134 16 14)
click_at "$demo" "$1" "$2"
calc=$(calculator)
[ -n "$calc" ] || fail "no calculator after a real click on the lookup button"
set -- $(cell "$calc" 3 1); click_at "$calc" "$1" "$2"     # 7
set -- $(cell "$calc" 6 4); click_at "$calc" "$1" "$2"     # +
timeout -k 2 10 xdotool key 3 equal
sleep 0.4
set -- $(centre "$calc" 92 135 48 113 38 15); click_at "$calc" "$1" "$2"   # OK
wait "$client" || fail "sumsdemo ended with an error"
client=""
grep -q "^aNumber: 10$" "$work/out" || fail "the field does not hold 10"
echo "50-sumsdemo-xvfb: frame, demonstration window and calculators driven by xdotool: as expected"
