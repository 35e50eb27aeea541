#!/usr/bin/env bash
# Many targets at once in the real program: lines typed into "批量添加…" (a network, a range, a
# name, a duplicate, a malformed line, a name that does not resolve) are checked, shown and added
# in one step, and probed; "导出目标…" writes them as CSV, and "导入目标…" merges another
# installation's hostconfig.json, skipping its duplicates and saying how many.
# Usage: bulk_e2e.sh HALVORO TESTHOST ARTIFACT_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

answers=()
for n in 9 10 11 12 13 14 20 21 22 30; do answers+=(--answer "198.18.0.$n:5"); done
start_world "${answers[@]}" --ping-group-range open
printf '\xEF\xBB\xBF[{"memo": "网关", "hostname": "198.18.0.1", "groupname": "密切关注"}]' \
  > "$WORK/hostconfig.json"
start_program
wait_for 10 grep -q 'Ping成功 198.18.0.1' "$WORK/diag.log" || fail "the target was not probed"

dialog() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true; }
# Checked afresh each time wait_for asks.
shown() { [ -n "$(dialog "$1")" ]; }
gone() { [ -z "$(dialog "$1")" ]; }
saved_hosts() { grep -c '"hostname"' "$WORK/hostconfig.json"; }
# A shortcut of the main window; pressed once more when the window manager had the focus elsewhere.
shortcut() {
  xdotool windowactivate --sync "$(main_window)" key --clearmodifiers "$1"
  sleep 1.5
  if [ -n "$2" ] && [ -z "$(dialog "$2")" ]; then
    echo "$1 did not reach the window; pressed again" >&2
    xdotool windowactivate --sync "$(main_window)" key --clearmodifiers "$1"
    sleep 1.5
  fi
}

sleep 1
shortcut ctrl+shift+a 批量添加目标
wait_for 10 shown 批量添加目标 || fail "no bulk add dialog"
BULK=$(dialog 批量添加目标)
xdotool windowactivate --sync "$BULK"
sleep 0.5
for line in "198.18.0.1" "198.18.0.8/29,边缘,机房" "localhost,本机名" "bad host" \
  "nowhere.invalid" "198.18.0.20-22,备用"; do
  xdotool type --delay 20 "$line"
  xdotool key Return
done
xdotool key ctrl+Return
sleep 3
import -window "$BULK" "$ARTIFACTS/bulk_dialog.png"
[ "$(saved_hosts)" = 1 ] || fail "targets were saved before the user added them"
xdotool key Return  # the focus is on "添加" once the check is through
wait_for 10 gone 批量添加目标 || fail "the dialog did not close"
[ "$(saved_hosts)" = 11 ] || fail "expected 11 saved targets, found $(saved_hosts)"
for host in 198.18.0.9 198.18.0.14 198.18.0.22; do
  wait_for 10 grep -q "Ping成功 $host" "$WORK/diag.log" || fail "$host was not probed"
done
grep -q '198.18.0.8"' "$WORK/hostconfig.json" && fail "the network address was added"
sleep 1
import -window "$(main_window)" "$ARTIFACTS/bulk_window.png"

# Export, then import another installation's list with duplicates.
shortcut ctrl+shift+e 导出目标
xdotool key ctrl+a type "$WORK/targets.csv"
xdotool key Return
wait_for 10 test -s "$WORK/targets.csv" || fail "no CSV exported"
[ "$(grep -c '' "$WORK/targets.csv")" = 12 ] || fail "the CSV holds $(grep -c '' "$WORK/targets.csv") lines"
head -c 3 "$WORK/targets.csv" | od -An -tx1 | grep -q 'ef bb bf' || fail "the CSV has no byte-order mark"

printf '\xEF\xBB\xBF[{"memo": "别处", "hostname": "198.18.0.30", "frequency": 500, "notify": false},
  {"memo": "dup", "hostname": "198.18.0.9"}, {"memo": "dup2", "hostname": "LOCALHOST"}]' \
  > "$WORK/other.json"
shortcut ctrl+shift+i 导入目标
xdotool key ctrl+a type "$WORK/other.json"
xdotool key Return
wait_for 10 shown "从 other.json 导入目标" || fail "no import dialog"
IMPORT=$(dialog "从 other.json 导入目标")
sleep 1
import -window "$IMPORT" "$ARTIFACTS/bulk_import.png"
xdotool windowactivate --sync "$IMPORT" key Return
sleep 1
import -window root "$ARTIFACTS/bulk_import_done.png"
xdotool key Return  # the message box
[ "$(saved_hosts)" = 12 ] || fail "expected 12 saved targets after the import, found $(saved_hosts)"
wait_for 10 grep -q "Ping成功 198.18.0.30" "$WORK/diag.log" || fail "the imported target was not probed"

close_program
[ "$(saved_hosts)" = 12 ] || fail "the list changed on closing"
echo "PASS"
