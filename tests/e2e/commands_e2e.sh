#!/usr/bin/env bash
# The real program under Xvfb in a private network, with real input: a double click on a row's
# "删" cell deletes that one target, not the row that slides under the pointer too; and while the
# add command waits for a name server that takes 5 s, the window keeps painting and a click waits
# until the command has ended.
# Usage: commands_e2e.sh HALVORO TESTHOST ARTIFACT_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

if ! command -v dnsdist >/dev/null; then
  echo "dnsdist is not installed (scripts/install-deps.sh installs it)"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi

answers=()
for n in $(seq 2 13) 20; do answers+=(--answer "198.18.0.$n:5"); done
start_world "${answers[@]}" --ping-group-range open

# A name server that answers slow.halvoro.test after 5 s, where the program's resolver looks; the
# resolver is told to wait long enough for it.
cat > "$WORK/dnsdist.conf" <<'LUA'
setLocal('127.0.0.1:53')
setSecurityPollSuffix('')
addAction(QNameRule('ready.halvoro.test.'), SpoofAction({'127.0.0.1'}))
addAction(QNameRule('slow.halvoro.test.'), DelayAction(5000))
addAction(QNameRule('slow.halvoro.test.'), SpoofAction({'198.18.0.20'}))
addAction(AllRule(), RCodeAction(DNSRCode.NXDOMAIN))
LUA
printf 'nameserver 127.0.0.1\noptions timeout:15 attempts:1\n' > "$WORK/resolv.conf"
mount --bind "$WORK/resolv.conf" /etc/resolv.conf
dnsdist -C "$WORK/dnsdist.conf" --supervised --disable-syslog > "$WORK/dnsdist.log" 2>&1 &
PIDS+=($!)
wait_for 10 getent ahosts ready.halvoro.test >/dev/null || fail "the name server did not start"

{
  printf '\xEF\xBB\xBF[\n'
  for n in $(seq 2 13); do
    sep=","
    [ "$n" = 13 ] && sep=""
    printf '  {"memo": "row%s", "hostname": "198.18.0.%s", "frequency": 300, "groupname": "G"}%s\n' \
      "$n" "$n" "$sep"
  done
  printf ']'
} > "$WORK/hostconfig.json"
start_program
wait_for 10 grep -q 'Ping成功 198.18.0.13' "$WORK/diag.log" || fail "the targets were not probed"
sleep 1

# The rows' "删" cells, found by their red X in the delete column: the middle of each run of red
# pixels, top to bottom.
read -r WX WY < <(window_origin)
delete_x=$((WX + 985))
delete_cells() {
  import -window root "$WORK/cells.png"
  convert "$WORK/cells.png" -crop "1x700+$delete_x+$((WY + 64))" txt:- |
    awk -F'[,: ]+' '/srgb\(2[01][0-9],[34][0-9],[34][0-9]\)/ {
        if ($2 > last + 1) { if (start != "") print int((start + last) / 2); start = $2 }
        last = $2
      }
      END { if (start != "") print int((start + last) / 2) }'
}
mapfile -t cells < <(delete_cells)
[ "${#cells[@]}" -ge 12 ] || fail "found ${#cells[@]} delete cells, not 12"

entries() { grep -c '"hostname"' "$WORK/hostconfig.json"; }

# A double click on the third row's cell: the first press deletes row4 (198.18.0.4) and row5
# slides under the pointer; the second press is part of the double click and deletes nothing.
xdotool mousemove "$delete_x" $((WY + 64 + cells[2])) click --repeat 2 --delay 80 1
wait_for 5 sh -c "! grep -q '\"198.18.0.4\"' '$WORK/hostconfig.json'" || fail "the row was not deleted"
sleep 1
[ "$(entries)" = 11 ] || fail "a double click deleted $((12 - $(entries))) targets"
grep -q '"198.18.0.5"' "$WORK/hostconfig.json" || fail "the row below was deleted too"

# The add command with a slow name: the window keeps painting the rows' figures while it waits,
# and a click on the first row's "删" meanwhile waits until the command has ended.
xdotool mousemove $((WX + 60)) $((WY + 34)) click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 10 'slow.halvoro.test'
xdotool key Return
sleep 1
import -window "$(main_window)" "$WORK/waiting1.png"
xdotool mousemove "$delete_x" $((WY + 64 + cells[0])) click 1
# The click waits in the queue; the wait for the name must not turn into a busy loop over it.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$PROGRAM/stat"; }
ticks_before=$(cpu_ticks)
sleep 1.5
ticks=$(($(cpu_ticks) - ticks_before))
import -window "$(main_window)" "$ARTIFACTS/waiting.png"
echo "while the command waited: $ticks CPU ticks in 1.5 s"
[ "$ticks" -lt $(($(getconf CLK_TCK) * 3 / 4)) ] || fail "$ticks CPU ticks in 1.5 s of waiting"
grep -q '"198.18.0.2"' "$WORK/hostconfig.json" || fail "the click did not wait for the command"
changed=$(compare -metric AE "$WORK/waiting1.png" "$ARTIFACTS/waiting.png" null: 2>&1 || true)
[ "${changed%% *}" -gt 0 ] || fail "the window did not repaint while the command waited"
wait_for 10 grep -q '"slow.halvoro.test"' "$WORK/hostconfig.json" || fail "the slow name was not added"
wait_for 5 sh -c "! grep -q '\"198.18.0.2\"' '$WORK/hostconfig.json'" ||
  fail "the click made during the command was lost"
added=$(grep -n '已添加监控目标: slow.halvoro.test' "$WORK/diag.log" | head -n 1 | cut -d: -f1)
removed=$(grep -n '正在移除目标: 198.18.0.2' "$WORK/diag.log" | head -n 1 | cut -d: -f1)
[ -n "$added" ] && [ -n "$removed" ] && [ "$added" -lt "$removed" ] ||
  fail "the click was handled before the command ended (lines $added, $removed)"

close_program
[ "$(entries)" = 11 ] || fail "$(entries) targets saved, not 11"
echo "commands end to end: ok (screenshot in $ARTIFACTS/waiting.png)"
