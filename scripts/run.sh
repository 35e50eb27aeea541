#!/usr/bin/env bash
# Installs what building and running need, builds the program alone under build-run/, installs
# it into /usr/local (with sudo when not root) and starts the installed program as the user who
# ran this. Its targets and window settings then live in ~/.config/halvoro/, outside any build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build-run -G Ninja -DHALVORO_BUILD_TESTS=OFF -DHALVORO_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target halvoro halvoro-agent halvoro-data
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo cmake --install build-run --prefix /usr/local >/dev/null
exec /usr/local/bin/halvoro
