#!/usr/bin/env bash
# Profiles halvoro-agent probing N targets once a second, in a private network with the test host
# answering each in 1 ms: `perf record` of the whole machine (a thousand threads that each run a
# few microseconds a second get no samples of their own with per-thread sampling), with call
# chains, for S seconds after a 5 s start-up. Then: bench/probe_costs.py halvoro-agent PERF_DATA.
# Usage: bench/profile.sh [--targets N] [--seconds S] [--metrics] BUILD_DIR PERF_DATA
set -euo pipefail
TARGETS=1000 SECONDS_PROFILED=8 METRICS=0 args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --targets) TARGETS=$2; shift ;;
    --seconds) SECONDS_PROFILED=$2; shift ;;
    --metrics) METRICS=1 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) args+=("$1") ;;
  esac
  shift
done
[ "${#args[@]}" = 2 ] || { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
BUILD=$(cd "${args[0]}" && pwd) OUT=$(realpath "${args[1]}")
command -v perf >/dev/null || { echo "perf is missing (apt-get install linux-perf)" >&2; exit 2; }
if [ -z "${HALVORO_PROFILE_INSIDE:-}" ]; then
  extra=()
  [ "$METRICS" = 1 ] && extra+=(--metrics)
  exec env HALVORO_PROFILE_INSIDE=1 unshare -n -m "$0" --targets "$TARGETS" \
    --seconds "$SECONDS_PROFILED" "${extra[@]}" "$BUILD" "$OUT"
fi
ip link set lo up
WORK=$(mktemp -d /tmp/halvoro-profile.XXXXXX)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT
answers=()
for i in $(seq 0 $((TARGETS - 1))); do
  if [ "$i" -lt 250 ]; then a="198.18.0.$((i + 2))"; answers+=(--answer "$a:1")
  else a=$(printf '2001:db8:18::%x' "$i"); answers+=(--answer "[$a]:1"); fi
  echo "$a" >>"$WORK/targets"
done
"$BUILD/tests/fixtures/halvoro-testhost" "${answers[@]}" --ping-group-range open \
  --ready "$WORK/ready" >/dev/null &
PIDS+=($!)
for _ in $(seq 200); do [ -e "$WORK/ready" ] && break; sleep 0.05; done
awk 'BEGIN { printf "[" }
  { printf "%s{\"memo\":\"t%d\",\"hostname\":\"%s\",\"frequency\":1000,\"delay\":1000,\"groupname\":\"g\"}",
      (NR > 1 ? "," : ""), NR, $1 }
  END { print "]" }' "$WORK/targets" >"$WORK/hostconfig.json"
if [ "$METRICS" = 1 ]; then
  printf '[metrics]\nenabled=1\nlisten=127.0.0.1:9464\n' >"$WORK/halvoro-agent.ini"
  (while sleep 1; do
    curl -s -o /dev/null --compressed -H 'Accept: application/openmetrics-text; version=1.0.0' \
      http://127.0.0.1:9464/metrics || true
  done) >/dev/null 2>&1 &
  PIDS+=($!)
fi
"$BUILD/agent/halvoro-agent" --config "$WORK/hostconfig.json" >/dev/null 2>&1 &
PIDS+=($!)
sleep 5
perf record -F 997 -a --call-graph dwarf,8192 -o "$OUT" -- sleep "$SECONDS_PROFILED" >/dev/null 2>&1
