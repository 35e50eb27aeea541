#!/usr/bin/env bash
# halvoro-agent against fping on the same targets, one after the other, each in a private network
# of its own with the test host answering each target in 1 ms: the CPU time (user + system) each
# takes to probe N targets once a second, as µs per probe; then how long the agent takes to end on
# SIGTERM with 500 targets waiting for replies that never come. Prints a table; measures, never
# passes or fails on a figure.
# Usage: bench/agent.sh [--targets N] [--seconds S] [--rounds R] [--stops K] [--metrics] [BUILD_DIR]
#   --rounds R   R rounds of agent then fping (1), so that a change of the machine's load shows
#   --metrics    the agent's metrics endpoint on (127.0.0.1 only), scraped once a second as
#                Prometheus does; the history and the states are on in every case
set -euo pipefail
TARGETS=1000 SECONDS_MEASURED=60 STOPS=5 ROUNDS=1 METRICS=0
BUILD="$(cd "$(dirname "$0")/.." && pwd)/build" CASE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --targets) TARGETS=$2; shift ;;
    --seconds) SECONDS_MEASURED=$2; shift ;;
    --stops) STOPS=$2; shift ;;
    --rounds) ROUNDS=$2; shift ;;
    --metrics) METRICS=1 ;;
    --case) CASE=$2; shift ;;  # internal: one case, inside its private network
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) BUILD=$(cd "$1" && pwd) ;;
  esac
  shift
done
AGENT="$BUILD/agent/halvoro-agent" TESTHOST="$BUILD/tests/fixtures/halvoro-testhost"
for f in "$AGENT" "$TESTHOST"; do [ -x "$f" ] || { echo "no $f: build it first" >&2; exit 2; }; done
command -v fping >/dev/null || { echo "fping is missing" >&2; exit 2; }
[ "$METRICS" = 0 ] || command -v curl >/dev/null || { echo "curl is missing" >&2; exit 2; }

# The first 250 targets are IPv4, the rest IPv6: the test host's networks are a /24 and a /64.
address() {
  if [ "$1" -lt 250 ]; then echo "198.18.0.$(($1 + 2))"; else printf '2001:db8:18::%x\n' "$1"; fi
}
# hostconfig.json of the addresses in $2, probed every $3 ms with a timeout of $4 ms.
write_config() {
  awk -v interval="$3" -v timeout="$4" 'BEGIN { printf "[" }
    { printf "%s{\"memo\":\"目标%d\",\"hostname\":\"%s\",\"frequency\":%d,\"delay\":%d,\"groupname\":\"测\"}",
        (NR > 1 ? "," : ""), NR, $1, interval, timeout }
    END { print "]" }' "$2" >"$1"
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# One case in a private network of its own; prints "ticks wall_ms rss_kib".
PIDS=() WORK=""
run_case() {
  ip link set lo up
  WORK=$(mktemp -d /tmp/halvoro-agent-bench.XXXXXX)
  local work=$WORK
  trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT
  local answers=()
  for i in $(seq 0 $((TARGETS - 1))); do
    a=$(address "$i")
    [[ $a == *:* ]] && answers+=(--answer "[$a]:1") || answers+=(--answer "$a:1")
    echo "$a" >>"$work/targets"
  done
  # Whatever runs in the background keeps away from standard output, which the caller reads.
  "$TESTHOST" "${answers[@]}" --ping-group-range open --ready "$work/ready" >/dev/null &
  PIDS+=($!)
  for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
  local pid scraper=""
  case "$CASE" in
    agent)
      write_config "$work/hostconfig.json" "$work/targets" 1000 1000
      if [ "$METRICS" = 1 ]; then
        printf '[metrics]\nenabled=1\nlisten=127.0.0.1:9464\n' >"$work/halvoro-agent.ini"
      fi
      "$AGENT" --config "$work/hostconfig.json" >/dev/null 2>&1 &
      pid=$! ;;
    fping)
      fping -q -l -p 1000 -i 1 -t 1000 -f "$work/targets" >/dev/null 2>&1 &
      pid=$! ;;
  esac
  PIDS+=("$pid")
  if [ "$METRICS" = 1 ] && [ "$CASE" = agent ]; then
    (while sleep 1; do
      curl -s -o /dev/null --compressed -H 'Accept: application/openmetrics-text; version=1.0.0' \
        http://127.0.0.1:9464/metrics || true
    done) >/dev/null 2>&1 &
    scraper=$!
    PIDS+=("$scraper")
  fi
  sleep 5  # past the start-up
  local t0 c0 c1 t1 rss
  c0=$(cpu_ticks "$pid") t0=$(date +%s%N)
  sleep "$SECONDS_MEASURED"
  c1=$(cpu_ticks "$pid") t1=$(date +%s%N)
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  echo "$((c1 - c0)) $(((t1 - t0) / 1000000)) $rss"
}

# SIGTERM with 500 silent targets (none of them answers: addresses the test host is not told of).
run_stops() {
  ip link set lo up
  local work
  work=$(mktemp -d /tmp/halvoro-agent-bench.XXXXXX)
  "$TESTHOST" --ping-group-range open --ready "$work/ready" >/dev/null &
  local host=$!
  for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
  # The agent with no targets, for the memory the targets take.
  echo '[]' >"$work/empty.json"
  "$AGENT" --config "$work/empty.json" >/dev/null 2>&1 &
  pid=$!
  sleep 3
  awk '/^VmRSS/ { printf "%s ", $2 }' "/proc/$pid/status"
  kill -TERM "$pid"
  wait "$pid" || true
  for i in $(seq 0 499); do printf '2001:db8:18::1:%x\n' "$i"; done >"$work/silent"
  write_config "$work/silent.json" "$work/silent" 1000 60000
  local stops=()
  for _ in $(seq "$STOPS"); do
    "$AGENT" --config "$work/silent.json" >/dev/null 2>&1 &
    pid=$!
    sleep 3  # every target has sent its first request and waits
    s=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid" || true
    stops+=($((($(date +%s%N) - s) / 1000000)))
  done
  kill "$host"
  wait "$host" 2>/dev/null || true
  rm -rf "$work"
  printf '%s\n' "${stops[@]}" | sort -n | tr '\n' ' '
}

case "$CASE" in
  agent | fping) run_case; exit ;;
  stops) run_stops; exit ;;
esac

in_private_network() {  # CASE
  local extra=()
  [ "$METRICS" = 1 ] && extra+=(--metrics)
  unshare -n -m "$0" --case "$1" --targets "$TARGETS" --seconds "$SECONDS_MEASURED" \
    --stops "$STOPS" "${extra[@]}" "$BUILD"
}

hz=$(getconf CLK_TCK)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
results=()
for round in $(seq "$ROUNDS"); do
  for program in agent fping; do
    echo "round $round: $program" >&2
    results+=("$round $program $(in_private_network "$program")")
  done
done
stops=$(in_private_network stops)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

printf '%s\n' "${results[@]}" | awk -v n="$TARGETS" -v hz="$hz" -v metrics="$METRICS" \
  -v stops="$stops" '
  { round[NR] = $1; program[NR] = $2; cpu[NR] = $3 / hz; wall[NR] = $4 / 1000; rss[NR] = $5 }
  END {
    printf "| round | program | targets | s | CPU s | share of a core | µs CPU per probe | × fping |\n"
    printf "|--:|---|--:|--:|--:|--:|--:|--:|\n"
    for (i = 1; i <= NR; i++) {
      per = 1e6 * cpu[i] / (n * wall[i])
      ratio = "–"
      if (program[i] == "agent") {
        for (j = 1; j <= NR; j++)
          if (round[j] == round[i] && program[j] == "fping" && cpu[j] > 0) {
            ratio = sprintf("%.2f", cpu[i] / wall[i] / (cpu[j] / wall[j]))
          }
      }
      name = program[i] == "agent" ? "halvoro-agent" (metrics ? " (metrics, 1 scrape/s)" : "") \
                                   : "fping -l -p 1000 -i 1"
      printf "| %d | %s | %d | %.0f | %.2f | %.2f %% | %.1f | %s |\n", round[i], name, n, wall[i],
        cpu[i], 100 * cpu[i] / wall[i], per, ratio
      if (program[i] == "agent") lastrss = rss[i]
    }
    split(stops, s, " ")
    empty = s[1]
    sub(/^[0-9]+ /, "", stops)
    printf "\nagent resident memory: %.1f MB, %.1f MB with no targets: %.1f KiB per target\n",
      lastrss / 1024, empty / 1024, (lastrss - empty) / n
    printf "SIGTERM with 500 silent targets, ms (sorted): %s\n", stops
  }'
