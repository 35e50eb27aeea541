#!/usr/bin/env bash
# Builds the Debian package build-deb/halvoro_<version>-1_<arch>.deb: the program alone, with
# Debian's own compiler and linker flags (hardening included), stripped, its dependencies found by
# dpkg-shlibdeps. Install it with: sudo apt-get install ./build-deb/halvoro_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

# The flags a Debian package build uses; read by CMake when build-deb is first configured.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORO_BUILD_TESTS=OFF \
  -DHALVORO_BUILD_BENCH=OFF -DHALVORO_WERROR="${HALVORO_WERROR:-OFF}" >/dev/null
cmake --build build-deb -j "$(nproc)"
rm -f build-deb/halvoro_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
ls build-deb/halvoro_*.deb
