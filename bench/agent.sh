#!/usr/bin/env bash
# halvoro-agent against fping on the same targets in the same run, in a private network with the
# test host answering each in 1 ms: the CPU time each takes to probe N targets once a second,
# and how long the agent takes to end on SIGTERM with 500 targets waiting for replies that never
# come. Prints a table; measures, never passes or fails on a figure.
# Usage: bench/agent.sh [--targets N] [--seconds S] [--stops K] [BUILD_DIR]
set -euo pipefail
TARGETS=1000 SECONDS_MEASURED=60 STOPS=5 BUILD="$(cd "$(dirname "$0")/.." && pwd)/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --targets) TARGETS=$2; shift ;;
    --seconds) SECONDS_MEASURED=$2; shift ;;
    --stops) STOPS=$2; shift ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) BUILD=$(cd "$1" && pwd) ;;
  esac
  shift
done
AGENT="$BUILD/agent/halvoro-agent" TESTHOST="$BUILD/tests/fixtures/halvoro-testhost"
for f in "$AGENT" "$TESTHOST"; do [ -x "$f" ] || { echo "no $f: build it first" >&2; exit 2; }; done
command -v fping >/dev/null || { echo "fping is missing" >&2; exit 2; }
if [ -z "${HALVORO_BENCH_INSIDE:-}" ]; then
  exec env HALVORO_BENCH_INSIDE=1 unshare -n -m "$0" --targets "$TARGETS" --seconds \
    "$SECONDS_MEASURED" --stops "$STOPS" "$BUILD"
fi

ip link set lo up
WORK=$(mktemp -d /tmp/halvoro-agent-bench.XXXXXX)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT

# The first 250 targets are IPv4, the rest IPv6: the test host's networks are a /24 and a /64.
address() {
  if [ "$1" -lt 250 ]; then echo "198.18.0.$(($1 + 2))"; else printf '2001:db8:18::%x\n' "$1"; fi
}
answers=()
for i in $(seq 0 $((TARGETS - 1))); do
  a=$(address "$i")
  [[ $a == *:* ]] && answers+=(--answer "[$a]:1") || answers+=(--answer "$a:1")
  echo "$a" >>"$WORK/targets"
done
"$TESTHOST" "${answers[@]}" --ping-group-range open --ready "$WORK/ready" &
PIDS+=($!)
for _ in $(seq 200); do [ -e "$WORK/ready" ] && break; sleep 0.05; done

# hostconfig.json of the addresses in $2, probed every $3 ms with a timeout of $4 ms.
write_config() {
  awk -v interval="$3" -v timeout="$4" 'BEGIN { printf "[" }
    { printf "%s{\"memo\":\"目标%d\",\"hostname\":\"%s\",\"frequency\":%d,\"delay\":%d,\"groupname\":\"测\"}",
        (NR > 1 ? "," : ""), NR, $1, interval, timeout }
    END { print "]" }' "$2" >"$1"
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

write_config "$WORK/hostconfig.json" "$WORK/targets" 1000 1000
"$AGENT" --config "$WORK/hostconfig.json" 2>/dev/null &
agent=$!
PIDS+=($agent)
fping -q -l -p 1000 -i 1 -t 1000 -f "$WORK/targets" >/dev/null 2>&1 &
fping=$!
PIDS+=($fping)
sleep 5  # both past their start-up
hz=$(getconf CLK_TCK)
a0=$(cpu_ticks "$agent") f0=$(cpu_ticks "$fping") t0=$(date +%s%N)
sleep "$SECONDS_MEASURED"
a1=$(cpu_ticks "$agent") f1=$(cpu_ticks "$fping") t1=$(date +%s%N)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$agent/status")
kill -TERM "$agent" "$fping"
wait "$agent" "$fping" 2>/dev/null || true
PIDS=("${PIDS[0]}")
wall=$(((t1 - t0) / 1000000))

# SIGTERM with 500 silent targets (none of them answers: addresses the test host is not told of).
for i in $(seq 0 499); do printf '2001:db8:18::1:%x\n' "$i"; done >"$WORK/silent"
write_config "$WORK/silent.json" "$WORK/silent" 1000 60000
stops=()
for _ in $(seq "$STOPS"); do
  "$AGENT" --config "$WORK/silent.json" 2>"$WORK/silent.log" &
  pid=$!
  sleep 3  # every target has sent its first request and waits
  s=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" || true
  stops+=($((($(date +%s%N) - s) / 1000000)))
done
sorted=$(printf '%s\n' "${stops[@]}" | sort -n | tr '\n' ' ')

awk -v n="$TARGETS" -v wall="$wall" -v hz="$hz" -v da=$((a1 - a0)) -v df=$((f1 - f0)) \
  -v rss="$rss" -v stops="$sorted" 'BEGIN {
  a = da / hz; f = df / hz; s = wall / 1000
  printf "| %d targets at 1 s, %.0f s | CPU seconds | share of a core |\n|---|--:|--:|\n", n, s
  printf "| halvoro-agent | %.2f | %.2f %% |\n", a, 100 * a / s
  printf "| fping -l -p 1000 -i 1 | %.2f | %.2f %% |\n", f, 100 * f / s
  if (f > 0) printf "\nagent / fping CPU: %.2f\n", a / f
  printf "agent resident memory: %.1f MB\n", rss / 1024
  printf "SIGTERM with 500 silent targets, ms (sorted): %s\n", stops
}'
