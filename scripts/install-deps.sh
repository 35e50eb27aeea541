#!/usr/bin/env bash
# Installs, from Debian's archive, whatever is needed and not there yet, with sudo when not root.
#   scripts/install-deps.sh run      what building and running the program needs (scripts/run.sh)
#   scripts/install-deps.sh package  that, and what making the Debian package needs (package.sh)
#   scripts/install-deps.sh          all that, and everything the tests need (scripts/test.sh)
set -euo pipefail

# libqt6opengl6-dev: Qt Charts' CMake package needs Qt6OpenGL, which qt6-base-dev only recommends,
# and recommends are not installed here. librsvg2-bin draws the icon's sizes; fonts-noto-cjk
# shows the window's Chinese; libcpp-httplib-dev is the metrics endpoint's HTTP server.
run_packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libxcb1-dev
  librsvg2-bin fonts-noto-cjk libcpp-httplib-dev
)
# CPack's Debian package: dpkg-buildflags and dpkg-shlibdeps, and file to find the executables.
package_packages=(dpkg-dev file)
# lintian, desktop-file-utils, appstream and mmdebstrap check the package and make the fresh
# Debian root it is installed into; clang-format checks the sources' layout. dnsdist: the tests'
# slow name server, started only inside their private networks; prometheus: the server and
# promtool that the metrics tests scrape and check with. dbus-daemon and dunst: a session bus and
# a notification service of the alerts' tests' own; sqlite3 reads the history file they leave.
test_packages=(
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format
  iproute2 iputils-ping fping libcap2-bin dnsdist
  xvfb xauth xdotool openbox x11-utils imagemagick
  valgrind
  prometheus
  dbus-daemon dunst sqlite3
  g++-mingw-w64-x86-64 wine64 locales
  lintian desktop-file-utils appstream mmdebstrap
)

packages=("${run_packages[@]}")
case "${1:-test}" in
  run) ;;
  package) packages+=("${package_packages[@]}") ;;
  test) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The tests start their own Prometheus on loopback. On a machine with systemd the package also
# starts its service, which listens on every interface: stop it again when this run installed it.
if [[ " ${missing[*]} " == *" prometheus "* ]] && command -v systemctl >/dev/null &&
  systemctl is-enabled prometheus >/dev/null 2>&1; then
  $sudo systemctl disable --now prometheus >/dev/null 2>&1 || true
fi
