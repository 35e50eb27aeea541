#!/usr/bin/env bash
# The Debian package as a user gets it. Lintian finds no error in it, and its menu entry and
# AppStream description validate. apt-get installs it into a fresh Debian 12 root (mmdebstrap's
# minbase, the smallest system apt runs on) with Debian's packages alone, and there the installed
# program runs for an ordinary user, under Xvfb, inside a private network: where
# ping_group_range is open it starts with no capability, probes 127.0.0.1, keeps its files in
# ~/.config/halvoro/ and closes; without a display it says so in one line naming the installed
# path; and the documented opt-in for machines where only raw sockets work (setcap on
# /usr/bin/halvoro) lets it probe with ping_group_range closed, holding no capability while it
# runs.
# Usage: package_test.sh DEB WORK_DIR   (WORK_DIR in the build tree; the fresh root lives there)
set -euo pipefail
DEB=$(realpath "$1")
OUT=$(realpath -m "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$OUT/root
USER_NAME=li
USER_HOME=/home/$USER_NAME

step() { echo "-- $*"; }

outside() {
  if [ "$(id -u)" != 0 ] || ! unshare -n -m true 2>/dev/null; then
    echo "needs root to make a Debian root and a private network namespace"
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 77
  fi
  mkdir -p "$OUT"

  step "lintian"
  lintian --fail-on error --display-info "$DEB" | tee "$OUT/lintian.txt"
  echo "lintian: $(grep -c '^E: ' "$OUT/lintian.txt" || true) errors," \
    "$(grep -c '^W: ' "$OUT/lintian.txt" || true) warnings"

  step "menu entry, icon and AppStream description"
  rm -rf "$OUT/tree"
  dpkg-deb -x "$DEB" "$OUT/tree"
  desktop-file-validate "$OUT"/tree/usr/share/applications/*.desktop
  appstreamcli validate --no-net "$OUT"/tree/usr/share/metainfo/*.metainfo.xml
  appstreamcli validate-tree --no-net "$OUT/tree"
  dpkg-deb -c "$DEB" > "$OUT/contents.txt"
  ! grep -q 'usr/local\|/home/\|/root/' "$OUT/contents.txt" || { echo "FAIL: stray paths"; exit 1; }
  for part in usr/bin/halvoro-agent usr/lib/systemd/system/halvoro-agent.service; do
    grep -q "\./$part\$" "$OUT/contents.txt" || { echo "FAIL: $part is not in the package"; exit 1; }
  done

  step "a fresh Debian 12 root, and the package installed there with apt-get"
  # A base system made once per build tree and unpacked afresh for every run.
  local base=$OUT/debian12-minbase.tar
  if [ ! -s "$base" ]; then
    mmdebstrap --quiet --variant=minbase --mode=root --format=tar --dpkgopt=force-unsafe-io \
      --aptopt='Acquire::Languages "none"' bookworm "$base.part"
    mv "$base.part" "$base"
  fi
  [ -d "$ROOT" ] && rm -rf --one-file-system "$ROOT"
  mkdir -p "$ROOT"
  tar -C "$ROOT" -xf "$base"
  cp "$DEB" "$ROOT/tmp/"
  cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
  HALVORO_PACKAGE_PHASE=install unshare -m --propagation private "$0" "$@"

  step "the installed program, in a private network"
  HALVORO_PACKAGE_PHASE=run unshare -n -m --propagation private "$0" "$@"
  echo "package: ok"
}

# In a mount namespace of its own, with the network: nothing mounted here outlives the phase.
install_package() {
  mount -t proc proc "$ROOT/proc"
  local name
  name=$(basename "$DEB")
  chroot "$ROOT" apt-get -qq update
  # With its recommends, as a user's apt-get would; checked, not downloaded.
  chroot "$ROOT" apt-get install -s -qq "./tmp/$name" > /dev/null
  DEBIAN_FRONTEND=noninteractive chroot "$ROOT" apt-get install -y -qq --no-install-recommends \
    "./tmp/$name" > "$OUT/apt-install.log" 2>&1 || { cat "$OUT/apt-install.log"; exit 1; }
  chroot "$ROOT" dpkg -s halvoro | grep -E '^(Version|Depends|Recommends):'
  # The agent finds its libraries and refuses a list that is not there, as documented.
  local status=0
  chroot "$ROOT" /usr/bin/halvoro-agent --config /etc/halvoro/hostconfig.json 2>/dev/null || status=$?
  [ "$status" = 2 ] || { echo "FAIL: the installed agent without a list gave status $status"; exit 1; }
  chroot "$ROOT" useradd --create-home --shell /bin/sh "$USER_NAME"
}

# The world of the run phase: loopback, a screen with a window manager, and the root's /proc.
HALVORO=/usr/bin/halvoro
. "$HERE/../e2e/common.sh"

start_screen() {
  trap cleanup EXIT
  WORK=$(mktemp -d /tmp/halvoro-package.XXXXXX)
  ip link set lo up
  mount -t proc proc "$ROOT/proc"
  exec 5> "$WORK/display"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
  PIDS+=($!)
  wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$WORK/display")"
  mkdir -p "$ROOT/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"
  openbox > /dev/null 2>&1 &
  PIDS+=($!)
  wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK > /dev/null 2>&1 || fail "no window manager"
  sleep 1
}

# The installed program as the user, with nothing of this script's environment but the display.
exec_as_user() {
  exec chroot "$ROOT" setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --init-groups \
    env -i HOME="$USER_HOME" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}

start_installed_program() {
  # exec: the process whose /proc/PID/status is read below is the program itself.
  (exec_as_user DISPLAY="$DISPLAY" "$HALVORO") 2> "$WORK/diag.log" &
  PROGRAM=$!
  PIDS+=($PROGRAM)
  wait_for 20 main_window > /dev/null || fail "the window did not appear"
}

check_no_privilege() {
  local status=/proc/$1/status
  for field in CapInh CapPrm CapEff CapAmb; do
    grep -q "^$field:[[:space:]]*0000000000000000$" "$status" ||
      fail "$field is not empty: $(grep "^$field:" "$status")"
  done
}

run_installed() {
  start_screen
  local files=$ROOT$USER_HOME/.config/halvoro
  [ -z "$(getcap "$ROOT$HALVORO")" ] || fail "the package gave the program a capability"

  echo "without a display: one line"
  set +e
  (exec_as_user "$HALVORO") 2> "$WORK/nodisplay.log"
  local status=$?
  set -e
  [ "$status" = 1 ] || fail "without a display it exited with $status"
  [ "$(wc -l < "$WORK/nodisplay.log")" = 1 ] || fail "not one line: $(cat "$WORK/nodisplay.log")"
  grep -q "xvfb-run -a $HALVORO\$" "$WORK/nodisplay.log" ||
    fail "the line does not name the installed program: $(cat "$WORK/nodisplay.log")"

  echo "ping_group_range open: probes 127.0.0.1 with no capability, files in ~/.config/halvoro"
  echo "0 2147483647" > /proc/sys/net/ipv4/ping_group_range
  start_installed_program
  check_no_privilege "$PROGRAM"
  # The boxes start with 127.0.0.1 and 本机; Enter adds the target and saves at once.
  read -r WX WY < <(window_origin)
  xdotool mousemove $((WX + 60)) $((WY + 34)) click 1
  xdotool key --clearmodifiers Return
  wait_for 10 grep -qs '"hostname": "127.0.0.1"' "$files/hostconfig.json" ||
    fail "the new target was not saved in ~/.config/halvoro"
  wait_for 10 grep -q 'Ping成功 127.0.0.1 -> 127.0.0.1' "$WORK/diag.log" ||
    fail "127.0.0.1 was not probed"
  close_program
  [ -s "$files/halvoro.ini" ] || fail "the window settings were not saved in ~/.config/halvoro"
  local owner
  owner="$(chroot "$ROOT" id -u "$USER_NAME") 700"
  [ "$(stat -c '%u %a' "$files")" = "$owner" ] ||
    fail "~/.config/halvoro is $(stat -c '%u %a' "$files"), not $owner"
  [ ! -e "$ROOT/usr/bin/hostconfig.json" ] && [ ! -e "$ROOT/usr/bin/halvoro.ini" ] ||
    fail "files were written beside the installed program"

  echo "ping_group_range closed, after the documented opt-in: sudo setcap cap_net_raw+ep $HALVORO"
  echo "1 0" > /proc/sys/net/ipv4/ping_group_range
  setcap cap_net_raw+ep "$ROOT$HALVORO" || fail "cannot give the program cap_net_raw"
  start_installed_program
  wait_for 10 grep -q 'Ping成功 127.0.0.1 -> 127.0.0.1' "$WORK/diag.log" ||
    fail "the raw sockets opened before the drop do not probe"
  check_no_privilege "$PROGRAM"
  close_program
}

case "${HALVORO_PACKAGE_PHASE:-outside}" in
  outside) outside "$@" ;;
  install) install_package ;;
  run) run_installed ;;
esac
