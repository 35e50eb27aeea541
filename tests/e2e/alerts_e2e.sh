#!/usr/bin/env bash
# The real program under Xvfb in a private network, with a session bus of its own and Debian's
# dunst as the desktop's notification service: a target that stops answering for 5 s is told as
# "中断" and, once the per-target minute has passed, as "恢复，中断了 …"; its outage is in the
# history database and the row menu opens the outage log on it; 50 targets that stop at once are
# one notification (the summary replaces the first); a target not marked notify is never told,
# yet its changes are in the database.
# Usage: alerts_e2e.sh HALVORO TESTHOST ARTIFACT_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

for tool in dbus-daemon dunst dunstctl sqlite3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (scripts/install-deps.sh installs it)"
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 77
  fi
done

OUTAGE=198.18.0.2
SILENT=198.18.0.3
STORM=$(seq 10 59)
answers=(--answer "$OUTAGE:1" --answer "$SILENT:1")
for n in $STORM; do answers+=(--answer "198.18.0.$n:1"); done
start_world "${answers[@]}" --ping-group-range open

# The session bus on a socket of this test's own; dunst on the virtual screen. Its notifications
# leave the screen after 5 s, longer than a storm gathers (so that the summary replaces the first
# one in place, as on a desktop), and so reach its history, whether the user is idle or not.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus"
dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >/dev/null 2>&1 &
PIDS+=($!)
wait_for 10 test -S "$WORK/bus" || fail "the session bus did not start"
cat > "$WORK/dunstrc" <<'INI'
[global]
    idle_threshold = 0
    history_length = 200
    sticky_history = yes
[urgency_low]
    timeout = 5
[urgency_normal]
    timeout = 5
[urgency_critical]
    timeout = 5
INI
dunst -config "$WORK/dunstrc" > "$WORK/dunst.log" 2>&1 &
PIDS+=($!)
wait_for 10 dunstctl is-paused >/dev/null 2>&1 || fail "dunst did not take the bus"

{
  printf '\xEF\xBB\xBF[\n'
  printf '  {"memo": "办公室", "hostname": "%s", "frequency": 300, "groupname": "总部", "notify": true},\n' "$OUTAGE"
  printf '  {"memo": "静默", "hostname": "%s", "frequency": 300, "groupname": "总部", "notify": false}' "$SILENT"
  for n in $STORM; do
    printf ',\n  {"memo": "机房%s", "hostname": "198.18.0.%s", "frequency": 300, "groupname": "机房", "notify": true}' "$n" "$n"
  done
  printf '\n]'
} > "$WORK/hostconfig.json"
start_program
wait_for 15 grep -q "Ping成功 198.18.0.59" "$WORK/diag.log" || fail "the targets were not probed"
sleep 2  # every target has answered twice: 正常, which is not told

# Everything dunst has shown, one "summary|body" line each, oldest first.
shown() {
  dunstctl history | python3 -c '
import json, sys
for n in reversed(json.load(sys.stdin)["data"][0]):
    print(n["summary"]["data"] + "|" + n["body"]["data"])'
}
events() { sqlite3 "$WORK/halvoro-history.db" "SELECT target, old_state, new_state,
  coalesce(duration, ''), coalesce(lost, '') FROM event WHERE target = '$1' ORDER BY id"; }

# No route: the probes go nowhere, and the send still succeeds, as on a real cable cut.
cut() { for a in "$@"; do ip route add blackhole "$a/32"; done; }
mend() { for a in "$@"; do ip route del blackhole "$a/32"; done; }

CUT_AT=$SECONDS
cut "$OUTAGE" "$SILENT"
sleep 5
mend "$OUTAGE" "$SILENT"
wait_for 15 sh -c "$(declare -f shown); shown | grep -qx '办公室 ($OUTAGE)|中断'" ||
  fail "no notification of the outage: $(shown | tr '\n' ' ')"

# 50 targets at once, while the first outage's recovery waits for its minute.
storm=()
for n in $STORM; do storm+=("198.18.0.$n"); done
cut "${storm[@]}"
wait_for 20 sh -c "$(declare -f shown); shown | grep -q '^50 个目标中断|'" ||
  fail "no summary of the 50 targets: $(shown | tr '\n' ' ')"
sleep 3
storm_told=$(shown | grep -c '机房' || true)
[ "$storm_told" = 1 ] || fail "the storm was told $storm_told times: $(shown | tr '\n' ' ')"

# The recovery is told once a minute has passed since the outage was.
wait_for $((CUT_AT + 80 - SECONDS)) sh -c \
  "$(declare -f shown); shown | grep -q '^办公室 ($OUTAGE)|恢复，中断了 [0-9]* 秒'" ||
  fail "no notification of the recovery: $(shown | tr '\n' ' ')"
shown | grep -q '静默' && fail "a target not marked notify was told: $(shown | tr '\n' ' ')"
shown > "$ARTIFACTS/alerts_notifications.txt"

# The database has both targets' outages, with their length and lost probes.
for target in "$OUTAGE" "$SILENT"; do
  rows=$(events "$target")
  echo "$rows" | grep -q "^$target|1|4||$" || fail "no outage of $target stored: $rows"
  echo "$rows" | awk -F'|' -v t="$target" '$1 == t && $2 == 4 && $3 == 1 &&
      $4 >= 3000000 && $4 <= 8000000 && $5 >= 10 { found = 1 } END { exit !found }' ||
    fail "no end of the outage of $target stored with its length and lost probes: $rows"
done

# The row menu's "中断日志…" opens the outage log on that target; from the menu's end, it is
# above the targets' five items ("设置…" and the four moves) and their separator. The first row is found by the red
# X of its delete cell, as the commands' test does.
read -r WX WY < <(window_origin)
delete_x=$((WX + 985))
first_row=$(import -window root "$WORK/rows.png" && convert "$WORK/rows.png" \
  -crop "1x700+$delete_x+$((WY + 64))" txt:- |
  awk -F'[,: ]+' '/srgb\(2[01][0-9],[34][0-9],[34][0-9]\)/ && !found { print $2; found = 1 }')
[ -n "$first_row" ] || fail "no row found"
xdotool mousemove $((WX + 60)) $((WY + 64 + first_row + 4)) click 1 click 3
sleep 0.5
xdotool key Up Up Up Up Up Up
sleep 0.3
import -window root "$ARTIFACTS/alerts_row_menu.png"
xdotool key Return
wait_for 10 sh -c "xdotool search --onlyvisible --name '^中断日志\$' >/dev/null" ||
  fail "the row menu did not open the outage log"
import -window root "$ARTIFACTS/alerts_outage_log.png"

# What the log shows, exported through its button and the save dialog: the outage with its length
# and lost probes, in local time, the states by name.
log_window=$(xdotool search --onlyvisible --name '^中断日志$' | head -n 1)
read -r LX LY LW < <(xwininfo -id "$log_window" | awk '/Absolute upper-left X/ {x = $NF}
  /Absolute upper-left Y/ {y = $NF} /Width/ {w = $NF} END {print x, y, w}')
xdotool mousemove $((LX + LW - 52)) $((LY + 28)) click 1
wait_for 10 sh -c "xdotool search --onlyvisible --name '^导出中断日志\$' >/dev/null" ||
  fail "the export did not ask for a file"
sleep 0.5
xdotool key ctrl+a type "$WORK/exported.csv"
xdotool key Return
wait_for 10 test -s "$WORK/exported.csv" || fail "the log was not exported"
cp "$WORK/exported.csv" "$ARTIFACTS/alerts_outage_log.csv"
grep -q "^$(date +%Y-%m-%d) [0-9:]*,$OUTAGE,办公室,总部,中断,正常,[3-8]\.[0-9]*,[0-9]*," \
  "$WORK/exported.csv" || fail "the exported log lacks the outage: $(cat "$WORK/exported.csv")"
grep -q "$SILENT" "$WORK/exported.csv" && fail "the log opened on one target exported another"

close_program
echo "PASS"
