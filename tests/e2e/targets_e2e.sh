#!/usr/bin/env bash
# The real program under Xvfb in a private network, with real input: a row dragged into another
# group joins it, Ctrl+Home puts it first in its group, F2 opens its settings and a new interval
# is saved, and two rows selected with Ctrl are deleted after one question; every step is saved,
# and the next start shows the groups and rows in the same order.
# Usage: targets_e2e.sh HALVORO TESTHOST ARTIFACT_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

answers=()
for n in 2 3 4 5; do answers+=(--answer "198.18.0.$n:5"); done
start_world "${answers[@]}" --ping-group-range open

# Two groups, interleaved in the file: G1 holds r2 and r4, G2 holds r3 and r5.
{
  printf '\xEF\xBB\xBF['
  printf '{"memo": "r2", "hostname": "198.18.0.2", "frequency": 300, "groupname": "G1"},'
  printf '{"memo": "r3", "hostname": "198.18.0.3", "frequency": 300, "groupname": "G2"},'
  printf '{"memo": "r4", "hostname": "198.18.0.4", "frequency": 300, "groupname": "G1"},'
  printf '{"memo": "r5", "hostname": "198.18.0.5", "frequency": 300, "groupname": "G2"}]'
} > "$WORK/hostconfig.json"
start_program
wait_for 10 grep -q 'Ping成功 198.18.0.5' "$WORK/diag.log" || fail "the targets were not probed"
sleep 1

# The saved targets as "memo/group" words in file order.
saved() {
  grep -o '"memo": "[^"]*"\|"groupname": "[^"]*"' "$WORK/hostconfig.json" |
    sed 's/.*: "\(.*\)"/\1/' | paste -d/ - - | paste -sd' '
}
expect_saved() {
  local end=$((SECONDS + 5))
  until [ "$(saved)" = "$1" ]; do
    [ $SECONDS -ge $end ] && fail "saved: $(saved), not $1"
    sleep 0.1
  done
}

# The rows' vertical centres, top to bottom, found by the red X of their delete cells.
read -r WX WY < <(window_origin)
delete_x=$((WX + 985))
rows() {
  import -window root "$WORK/cells.png"
  convert "$WORK/cells.png" -crop "1x700+$delete_x+$((WY + 64))" txt:- |
    awk -F'[,: ]+' '/srgb\(2[01][0-9],[34][0-9],[34][0-9]\)/ {
        if ($2 > last + 1) { if (start != "") print int((start + last) / 2); start = $2 }
        last = $2
      }
      END { if (start != "") print int((start + last) / 2) }'
}
mapfile -t row < <(rows)
[ "${#row[@]}" = 4 ] || fail "found ${#row[@]} rows, not 4"
# Shown: G1 (r2, r4), then G2 (r3, r5).

# Drag r5 up between r2 and r4, in steps as a hand would.
name_x=$((WX + 60))
xdotool mousemove "$name_x" $((WY + 64 + row[3])) click 1
sleep 0.3
xdotool mousedown 1
target=$(((row[0] + row[1]) / 2))
for y in $(seq $((row[3] - 4)) -12 "$target") "$target"; do
  xdotool mousemove "$name_x" $((WY + 64 + y))
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1
expect_saved "r2/G1 r5/G1 r4/G1 r3/G2"
import -window root "$ARTIFACTS/targets_dragged.png"

# The dragged row is still selected: Ctrl+Home puts it first in G1.
xdotool key ctrl+Home
expect_saved "r5/G1 r2/G1 r4/G1 r3/G2"

# F2: its settings; the memo box has the focus, the interval is two fields further.
xdotool key F2
wait_for 5 sh -c "xdotool search --onlyvisible --name '^目标设置\$' >/dev/null" ||
  fail "F2 did not open the settings"
import -window root "$ARTIFACTS/targets_settings.png"
xdotool key Tab Tab ctrl+a
xdotool type --delay 20 '500'
xdotool key Return
wait_for 5 grep -q '"frequency": 500' "$WORK/hostconfig.json" || fail "the interval was not saved"
[ "$(grep -c '"frequency": 500' "$WORK/hostconfig.json")" = 1 ] || fail "more than one changed"

# Ctrl clicks select r2 and r3; the row menu's 删除 asks once, and Y deletes both. G1 has a row
# more than at the start, so its rows and G2's are found from the first positions (the current
# row's red X is drawn in other colours).
h=$((row[1] - row[0]))
row=("${row[0]}" $((row[0] + h)) $((row[0] + 2 * h)) $((row[2] + h)))
# Shown now: G1 (r5, r2, r4), G2 (r3).
xdotool mousemove "$name_x" $((WY + 64 + row[1])) click 1
xdotool keydown ctrl mousemove "$name_x" $((WY + 64 + row[3])) click 1 keyup ctrl
xdotool click 3
sleep 0.5
xdotool key Down Down Return
sleep 0.5
import -window root "$ARTIFACTS/targets_question.png"
xdotool key y
expect_saved "r5/G1 r4/G1"
grep -q '正在移除目标: 198.18.0.2' "$WORK/diag.log" || fail "r2 was not stopped"
grep -q '正在移除目标: 198.18.0.3' "$WORK/diag.log" || fail "r3 was not stopped"

close_program
start_program
sleep 1
mapfile -t row < <(rows)
[ "${#row[@]}" = 2 ] || fail "found ${#row[@]} rows after the restart, not 2"
import -window root "$ARTIFACTS/targets_restarted.png"
close_program
expect_saved "r5/G1 r4/G1"
echo "targets end to end: ok (screenshots in $ARTIFACTS/targets_*.png)"
