#!/usr/bin/env bash
# halvoro-agent as a service manager runs it, in a private network with the test host: a command
# line or a file it cannot use ends it at once with one line and status 2; it serves the targets'
# figures on loopback; SIGHUP takes the file's changes without restarting the targets that did
# not change; SIGTERM ends it promptly with 500 targets waiting for replies that never come.
# Usage: agent_e2e.sh HALVORO_AGENT HALVORO_TESTHOST
set -euo pipefail
agent="$1"
testhost="$2"

if [[ "${HALVORO_IN_TEST_NAMESPACE:-}" != 1 ]]; then
  if [[ "$(id -u)" != 0 ]] || ! unshare -n -m true 2>/dev/null; then
    echo "needs root to make a private network namespace"
    [[ "${CI:-}" == true ]] && exit 1
    exit 77
  fi
  HALVORO_IN_TEST_NAMESPACE=1 exec unshare -n -m "$0" "$@"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
ip link set lo up
dir="$(mktemp -d)"
cleanup() {
  [[ -n "${agent_pid:-}" ]] && kill -KILL "$agent_pid" 2>/dev/null || true
  [[ -n "${host_pid:-}" ]] && kill -TERM "$host_pid" 2>/dev/null && wait "$host_pid" || true
  rm -rf "$dir"
}
trap cleanup EXIT

# hostconfig.json of entries "memo|host|interval|group", one per argument.
write_config() {
  local file="$1"; shift
  {
    echo '['
    local first=1 entry memo host interval group
    for entry in "$@"; do
      IFS='|' read -r memo host interval group <<<"$entry"
      [[ $first == 1 ]] || echo ','
      first=0
      printf '{"memo":"%s","hostname":"%s","frequency":%s,"delay":1000,"notify":false,"groupname":"%s"}\n' \
        "$memo" "$host" "$interval" "$group"
    done
    echo ']'
  } >"$file.part"
  mv "$file.part" "$file"
}

# The value of the requests counter of a host in a scrape, 0 when it is not there.
requests_of() {
  awk -v host="host=\"$1\"" '$1 ~ /^smokeping_requests_total\{/ && index($0, host) { print $2; found=1 } END { if (!found) print 0 }' "$2"
}

scrape() {
  curl -sf --max-time 5 "http://127.0.0.1:$port/metrics" >"$1" || fail "no scrape from the agent"
}

echo "-- a command line or a file it cannot use: one line, status 2"
for args in "" "--config" "--bogus" "--config $dir/missing.json" "--config $dir"; do
  set +e
  # shellcheck disable=SC2086
  "$agent" $args >"$dir/out" 2>"$dir/err"
  status=$?
  set -e
  [[ $status == 2 ]] || fail "'$args' gave status $status"
  [[ -s "$dir/err" ]] || fail "'$args' said nothing"
done
echo 'not json' >"$dir/bad.json"
set +e; "$agent" --config "$dir/bad.json" 2>"$dir/err"; status=$?; set -e
[[ $status == 2 ]] && grep -q 'JSON' "$dir/err" || fail "a file that is not JSON: $status $(cat "$dir/err")"

"$testhost" --answer 198.18.0.2:5 --answer 198.18.0.3:5 --answer 198.18.0.4:5 \
  --ping-group-range open --ready "$dir/ready" &
host_pid=$!
for _ in $(seq 100); do [[ -e "$dir/ready" ]] && break; sleep 0.05; done
[[ -e "$dir/ready" ]] || fail "test host not ready"

port=19464
mkdir "$dir/etc"
printf '[metrics]\nenabled=1\nlisten=127.0.0.1:%s\n' "$port" >"$dir/etc/halvoro-agent.ini"
write_config "$dir/etc/hostconfig.json" "甲|198.18.0.2|100|组一" "乙|198.18.0.3|100|组一"

echo "-- serving, then a reload"
"$agent" --config "$dir/etc/hostconfig.json" 2>"$dir/agent.log" &
agent_pid=$!
for _ in $(seq 100); do
  curl -sf --max-time 1 "http://127.0.0.1:$port/metrics" >"$dir/s0" 2>/dev/null && \
    [[ "$(requests_of 198.18.0.2 "$dir/s0")" -ge 5 ]] && break
  sleep 0.1
done
scrape "$dir/s1"
before="$(requests_of 198.18.0.2 "$dir/s1")"
[[ "$before" -ge 5 ]] || fail "198.18.0.2 probed $before times"
[[ -e "$dir/etc/halvoro-agent-history.db" ]] || fail "no history beside the file"
if command -v promtool >/dev/null; then
  promtool check metrics <"$dir/s1" >"$dir/promtool.out" 2>&1 || fail "promtool: $(cat "$dir/promtool.out")"
fi

# 甲 unchanged, 乙 gone, 丙 new.
write_config "$dir/etc/hostconfig.json" "甲|198.18.0.2|100|组一" "丙|198.18.0.4|100|组二"
kill -HUP "$agent_pid"
for _ in $(seq 100); do
  scrape "$dir/s2"
  [[ "$(requests_of 198.18.0.4 "$dir/s2")" -ge 3 ]] && break
  sleep 0.1
done
after="$(requests_of 198.18.0.2 "$dir/s2")"
[[ "$after" -gt "$before" ]] || fail "198.18.0.2 restarted: $before before the reload, $after after"
[[ "$(requests_of 198.18.0.3 "$dir/s2")" == 0 ]] || fail "198.18.0.3 still probed"
[[ "$(requests_of 198.18.0.4 "$dir/s2")" -ge 3 ]] || fail "198.18.0.4 not probed"
grep -q '已重新加载配置: 新增 1 个, 删除 1 个, 修改 0 个' "$dir/agent.log" || fail "reload not told: $(cat "$dir/agent.log")"
! grep -q '^Ping' "$dir/agent.log" || fail "the log has a line for every probe"

echo "-- a file broken between reloads changes nothing"
echo '[{"memo":' >"$dir/etc/hostconfig.json"
kill -HUP "$agent_pid"
sleep 0.5
scrape "$dir/s3"
[[ "$(requests_of 198.18.0.4 "$dir/s3")" -ge "$(requests_of 198.18.0.4 "$dir/s2")" ]] || fail "targets lost"
grep -q '重新加载配置失败' "$dir/agent.log" || fail "failed reload not told"
kill -TERM "$agent_pid"
wait "$agent_pid" || fail "exit status $? after SIGTERM"
agent_pid=

echo "-- SIGTERM with 500 silent targets"
entries=()
# The test host's networks route to it, and it answers none of these.
for i in $(seq 10 254); do entries+=("静默$i|198.18.0.$i|1000|静默"); done
for i in $(seq 1 255); do entries+=("静默6-$i|2001:db8:18::1:$(printf %x "$i")|1000|静默"); done
write_config "$dir/etc/hostconfig.json" "${entries[@]}"
sed -i 's/"delay":1000/"delay":60000/g' "$dir/etc/hostconfig.json"
"$agent" --config "$dir/etc/hostconfig.json" 2>"$dir/agent500.log" &
agent_pid=$!
for _ in $(seq 200); do
  grep -q 'halvoro-agent 已启动: 500 个目标' "$dir/agent500.log" && break
  sleep 0.05
done
sleep 2  # every worker is waiting for its reply by now
start=$(date +%s%N)
kill -TERM "$agent_pid"
wait "$agent_pid" || fail "exit status $? after SIGTERM with 500 targets"
agent_pid=
echo "stopped in $(( ($(date +%s%N) - start) / 1000000 )) ms"
echo "agent_e2e: all passed"
