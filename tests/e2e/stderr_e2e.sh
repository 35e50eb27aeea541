#!/usr/bin/env bash
# Standard error is only for diagnostics: a reader that stops reading it, or that goes away, must
# neither stop the probes nor the window nor end the program. The real program runs with its
# standard error on a pipe that nobody reads, then on a pipe whose reader has gone; each time it
# keeps probing, takes a new target typed into the window, closes normally and saves.
# Usage: stderr_e2e.sh HALVORO TESTHOST ARTIFACT_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

answers=()
for n in $(seq 2 41); do answers+=(--answer "198.18.0.$n:1"); done
start_world "${answers[@]}" --answer 198.18.0.99:1 --ping-group-range open

# Forty targets every 100 ms: some 50 kB of diagnostic lines a second.
write_config() {
  {
    printf '\xEF\xBB\xBF[\r\n'
    for n in $(seq 2 41); do
      printf '{"memo": "主机%s", "hostname": "198.18.0.%s", "frequency": 100, "delay": 1000, "groupname": "关注"}' "$n" "$n"
      [ "$n" = 41 ] || printf ',\r\n'
    done
    printf '\r\n]'
  } > "$WORK/hostconfig.json"
}

requests() { wc -l < "$WORK/requests.log"; }
more_requests_than() { [ "$(requests)" -gt "$1" ]; }

# Probes go on, a host typed into the window is added (and saved at once), and closing works.
check_still_working() {
  local before
  before=$(requests)
  wait_for 15 more_requests_than $((before + 200)) ||
    fail "probing stopped ($before, then $(requests))"
  read -r WX WY < <(window_origin)
  xdotool mousemove $((WX + 60)) $((WY + 34)) click 1
  xdotool key --clearmodifiers ctrl+a type --delay 20 "198.18.0.99"
  xdotool key --clearmodifiers Return
  wait_for 10 grep -q '"hostname": "198.18.0.99"' "$WORK/hostconfig.json" ||
    fail "the window did not take the new target"
  close_program
  grep -q '"hostname": "198.18.0.41"' "$WORK/hostconfig.json" || fail "the targets were not saved"
}

echo "-- standard error on a pipe that nobody reads"
write_config
mkfifo "$WORK/stderr"
sleep 100000 < "$WORK/stderr" &  # holds the pipe open, never reads
PIDS+=($!)
"$WORK/halvoro" 2> "$WORK/stderr" &
PROGRAM=$!
PIDS+=($PROGRAM)
wait_for 15 main_window > /dev/null || fail "the window did not appear"
queued() {
  python3 -c 'import array, fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
n = array.array("i", [0]); fcntl.ioctl(fd, termios.FIONREAD, n); print(n[0])' "$WORK/stderr"
}
full() { [ "$(queued)" -ge 32768 ]; }  # pages fill unevenly: half of 64 KiB is plenty
wait_for 20 full || fail "the pipe never filled ($(queued) bytes)"
check_still_working

echo "-- standard error on a pipe whose reader has gone"
write_config
"$WORK/halvoro" 2> >(head -c 1000 > /dev/null) &
PROGRAM=$!
PIDS+=($PROGRAM)
wait_for 15 main_window > /dev/null || fail "the window did not appear"
sleep 2  # the reader is long gone: every line after its first thousand bytes meets a broken pipe
kill -0 "$PROGRAM" || fail "the program ended"
check_still_working
echo "standard error end to end: ok"
