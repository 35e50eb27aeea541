#!/usr/bin/env bash
# The history window of a target with real probes from the test host: opened from the row menu
# ("历史…"), zoomed with the wheel, panned with a drag; a view panned into the past stays where it
# is while live probes come, and a view at the present follows them.
# Usage: history_e2e.sh HALVORO TESTHOST ARTIFACT_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

# Every second probe lost, so that the chart shows losses as well as answers.
start_world --one-in 198.18.0.3:2:12 --ping-group-range open
printf '\xEF\xBB\xBF[{"memo": "网关", "hostname": "198.18.0.3", "frequency": 250, "delay": 500, "groupname": "密切关注"}]' \
  > "$WORK/hostconfig.json"
start_program
wait_for 10 grep -q 'Ping成功 198.18.0.3' "$WORK/diag.log" || fail "the target was not probed"
sleep 50  # the probes the drag below pans back to

read -r WX WY < <(window_origin)
history_window() { xdotool search --onlyvisible --name '^网关（198.18.0.3） - 历史记录$' 2>/dev/null | head -n 1 || true; }
# A function, so that wait_for looks again each time rather than once before it begins.
history_shown() { test -n "$(history_window)"; }
# The row menu over the first row; its enabled items from the top: 重置计数, 删除, 复制 IP, 历史….
# The pointer rests on the row first, so that the floating chart it brings up is shown before the
# menu opens; a menu that a window manager closed again is opened once more.
history_from_row_menu() {
  local attempt
  for attempt in 1 2 3; do
    xdotool windowactivate --sync "$(main_window)"
    xdotool mousemove $((WX + 300)) $((WY + 130))
    sleep 1
    xdotool click 3
    sleep 0.7
    import -window root "$ARTIFACTS/history-row-menu-$attempt.png"
    xdotool key Down Down Down Down Return
    wait_for 8 history_shown && return 0
    echo "attempt $attempt: no history window; the menu is in history-row-menu-$attempt.png" >&2
    xdotool key Escape
  done
  return 1
}
history_from_row_menu ||
  { import -window root "$ARTIFACTS/history-failed.png"; fail "no history window opened"; }
HISTORY=$(history_window)
# A second "历史…" raises the same window (the main window first brought over it).
history_from_row_menu
sleep 1
[ "$(xdotool search --onlyvisible --name '^网关（198.18.0.3） - 历史记录$' | wc -l)" = 1 ] ||
  fail "a second history window opened for the same target"

# Above the main window: a window manager may keep a new window from taking the focus.
xdotool windowactivate --sync "$HISTORY"
xdotool windowraise "$HISTORY"
sleep 1
read -r HX HY HW HH < <(xwininfo -id "$HISTORY" | awk '/Absolute upper-left X/ {x = $NF}
  /Absolute upper-left Y/ {y = $NF} /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
echo "history window $HISTORY at ${HX},${HY}, ${HW}x${HH}"
# The window as the screen shows it.
shot() { sleep 0.3; import -window root -crop "${HW}x${HH}+${HX}+${HY}" +repage "$1"; }
away() { xdotool mousemove 5 5; }
differs() { local n; n=$(compare -metric AE "$1" "$2" null: 2>&1 || true); [ "${n%% *}" -gt 0 ]; }

away
shot "$WORK/opened.png"

# The wheel, eight notches in at the right end of the plot: ten minutes ending about now.
xdotool mousemove $((HX + 934)) $((HY + 250))
for _ in 1 2 3 4 5 6 7 8; do xdotool click 4; sleep 0.2; done
away
shot "$WORK/zoomed.png"
differs "$WORK/opened.png" "$WORK/zoomed.png" || fail "the wheel did not zoom"
cp "$WORK/zoomed.png" "$ARTIFACTS/history-zoomed.png"
lossmarks=$(($(count_colour "$WORK/zoomed.png" "rgb(220,0,0)") + $(count_colour "$WORK/zoomed.png" "rgb(255,128,0)")))
[ "$lossmarks" -gt 0 ] || fail "no lost probe marked in the chart"
cp "$WORK/zoomed.png" "$ARTIFACTS/history.png"

# A drag to the right shows some half a minute earlier: a view that no longer ends at now.
xdotool mousemove $((HX + 500)) $((HY + 250)) mousedown 1
for step in 10 20 30 40 50; do xdotool mousemove $((HX + 500 + step)) $((HY + 250)); sleep 0.05; done
xdotool mouseup 1
away
shot "$WORK/panned.png"
differs "$WORK/zoomed.png" "$WORK/panned.png" || fail "the drag did not pan"
sleep 3  # a dozen live probes
shot "$WORK/panned-later.png"
differs "$WORK/panned.png" "$WORK/panned-later.png" &&
  { cp "$WORK"/panned*.png "$ARTIFACTS/"; fail "live probes moved a view panned into the past"; }

# "10 分钟" shows the present again, which then follows the probes.
xdotool mousemove $((HX + 50)) $((HY + 24)) click 1
away
shot "$WORK/present.png"
sleep 2
shot "$WORK/present-later.png"
differs "$WORK/present.png" "$WORK/present-later.png" || fail "a view at the present did not follow"

xdotool windowclose "$HISTORY"
close_program
echo "history end to end: ok (screenshot in $ARTIFACTS/history.png)"
