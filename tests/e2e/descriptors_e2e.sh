#!/usr/bin/env bash
# Out of descriptors: with a limit of 64 and a hundred silent targets whose probes each hold a
# socket while they wait, the probes never take the descriptors the window and the saves need.
# The window keeps answering, takes a new target and saves it, and closes at once.
# Usage: descriptors_e2e.sh HALVORO TESTHOST ARTIFACT_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

start_world --answer 198.18.0.200:1 --ping-group-range open
{
  printf '\xEF\xBB\xBF[\r\n'
  for n in $(seq 1 100); do
    printf '{"memo": "静默%s", "hostname": "2001:db8:18::%x", "frequency": 1000, "delay": 60000, "groupname": "关注"}' "$n" $((n + 1))
    [ "$n" = 100 ] || printf ',\r\n'
  done
  printf '\r\n]'
} > "$WORK/hostconfig.json"

(ulimit -n 64 && exec "$WORK/halvoro") 2> "$WORK/diag.log" &
PROGRAM=$!
PIDS+=($PROGRAM)
wait_for 15 main_window > /dev/null || fail "the window did not appear"
wait_for 10 grep -q 'Too many open files' "$WORK/diag.log" ||
  fail "the limit was never reached: the test proves nothing"

read -r WX WY < <(window_origin)
xdotool mousemove $((WX + 60)) $((WY + 34)) click 1
xdotool key --clearmodifiers ctrl+a type --delay 20 "198.18.0.200"
xdotool key --clearmodifiers Return
wait_for 10 grep -q '"hostname": "198.18.0.200"' "$WORK/hostconfig.json" ||
  fail "the window did not take the new target"
start=$SECONDS
close_program
[ $((SECONDS - start)) -le 5 ] || fail "closing took $((SECONDS - start)) s"
[ "$(grep -c '"hostname"' "$WORK/hostconfig.json")" = 101 ] || fail "the targets were not saved"
echo "descriptors end to end: ok"
