#!/usr/bin/env bash
# The ICMP capability never reaches toolkit code. The executable carries cap_net_raw and datagram
# sockets are closed, so only raw sockets work. Run by an ordinary user with a plugin of the user's
# own on QT_PLUGIN_PATH, the program still probes, but holds no capability any more: the plugin
# loads and is refused the packet and raw sockets it asks for. Run by root, it loads no plugin a
# user could plant: from a directory others may write (where a qt.conf or plugin folders could
# lie beside it) it does not start, with one line saying why; elsewhere it ignores the plugin
# named in the environment and on the command line.
# Usage: privilege_e2e.sh HALVORO TESTHOST ARTIFACT_DIR EVIL_PLUGIN_DIR
set -euo pipefail
HALVORO=$1 TESTHOST=$2 ARTIFACTS=$3 EVIL=$4
. "$(dirname "$0")/common.sh"
enter_private_network "$@"

start_world --answer 198.18.0.2:5 --answer 2001:db8:18::3:5 --ping-group-range closed
printf '\xEF\xBB\xBF' > "$WORK/hostconfig.json"
cat >> "$WORK/hostconfig.json" <<'JSON'
[
  {"memo": "网关", "hostname": "198.18.0.2", "frequency": 300, "delay": 1000, "groupname": "关注"},
  {"memo": "备用线路", "hostname": "2001:db8:18::3", "frequency": 300, "delay": 1000, "groupname": "关注"}
]
JSON
chmod 777 "$WORK"
chmod 666 "$WORK/hostconfig.json"
cp -r "$EVIL" "$WORK/plugins"
chmod -R a+rwX "$WORK/plugins"
PLUGIN="$WORK/plugins/styles/libevilstyle.so"
setcap cap_net_raw+ep "$WORK/halvoro" || fail "cannot give the executable cap_net_raw"

# Zero capability sets and no_new_privs, as the kernel reports them for the process.
check_no_privilege() {
  local status=/proc/$1/status
  for field in CapInh CapPrm CapEff CapAmb; do
    grep -q "^$field:[[:space:]]*0000000000000000$" "$status" ||
      fail "$field is not empty: $(grep "^$field:" "$status")"
  done
  grep -q '^NoNewPrivs:[[:space:]]*1$' "$status" || fail "no_new_privs is not set"
}

probed_both() {
  grep -q 'Ping成功 198.18.0.2' "$WORK/diag.log" &&
    grep -q 'IPv6 ping to 2001:db8:18::3 succeeded' "$WORK/diag.log"
}

echo "-- as an ordinary user, with the user's plugin on QT_PLUGIN_PATH"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -i DISPLAY="$DISPLAY" HOME="$WORK" QT_PLUGIN_PATH="$WORK/plugins" QT_STYLE_OVERRIDE=evil \
  "$WORK/halvoro" 2> "$WORK/diag.log" &
PROGRAM=$!
PIDS+=($PROGRAM)
wait_for 15 main_window > /dev/null || fail "the window did not appear"
wait_for 10 probed_both || fail "the raw sockets opened before the drop do not probe"
check_no_privilege "$PROGRAM"
wait_for 5 test -s "$PLUGIN.log" || fail "the user's plugin was not loaded: the test proves nothing"
grep -q '^packet socket: refused' "$PLUGIN.log" || fail "plugin: $(cat "$PLUGIN.log")"
grep -q '^raw TCP socket: refused' "$PLUGIN.log" || fail "plugin: $(cat "$PLUGIN.log")"
cat "$PLUGIN.log"
close_program
grep -q '"hostname": "198.18.0.2"' "$WORK/hostconfig.json" || fail "the targets were not saved"

echo "-- as root, from a directory others may write: it does not start"
mkdir -p "$WORK/styles" "$WORK/platformthemes"
cp "$PLUGIN" "$WORK/styles/"
cp "$PLUGIN" "$WORK/platformthemes/"
printf '[Paths]\nPrefix = %s\nPlugins = plugins\n' "$WORK" > "$WORK/qt.conf"
rm -f "$PLUGIN.log"
set +e
QT_STYLE_OVERRIDE=evil "$WORK/halvoro" 2> "$WORK/refused.log"
status=$?
set -e
[ "$status" = 1 ] || fail "a root run from a directory others may write exited with $status"
[ "$(wc -l < "$WORK/refused.log")" = 1 ] || fail "not one line: $(cat "$WORK/refused.log")"
grep -q 'root' "$WORK/refused.log" || fail "the line does not say why: $(cat "$WORK/refused.log")"
cat "$WORK/refused.log"
[ ! -e "$PLUGIN.log" ] && [ ! -e "$WORK/styles/libevilstyle.so.log" ] &&
  [ ! -e "$WORK/platformthemes/libevilstyle.so.log" ] || fail "a plugin was loaded before the refusal"

echo "-- as root, with the plugin named everywhere the environment and command line can name it"
SAFE=$(mktemp -d /tmp/halvoro-e2e-root.XXXXXX)
chmod 755 "$SAFE"
cp "$WORK/halvoro" "$WORK/hostconfig.json" "$SAFE/"
trap 'cleanup; rm -rf "$SAFE"' EXIT
QT_PLUGIN_PATH="$WORK/plugins" QT_QPA_PLATFORM_PLUGIN_PATH="$WORK/plugins" QT_STYLE_OVERRIDE=evil \
  QT_QPA_PLATFORMTHEME=evil "$SAFE/halvoro" -platformpluginpath "$WORK/plugins" -style evil \
  2> "$WORK/diag.log" &
PROGRAM=$!
PIDS+=($PROGRAM)
wait_for 15 main_window > /dev/null || fail "the window did not appear"
wait_for 10 probed_both || fail "not probed as root"
check_no_privilege "$PROGRAM"
sleep 1
[ ! -e "$PLUGIN.log" ] || fail "a program running as root loaded a plugin the user named"
close_program
echo "privileges end to end: ok"
