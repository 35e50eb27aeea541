#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded ones under ThreadSanitizer, the fuzz corpora, the
# Windows cross-build under Wine, and the Debian package (the optimised build users get) installed
# into a fresh root. Run as root so the tests can make their private network namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

werror="${HALVORO_WERROR:-OFF}"
jobs="$(nproc)"

# configure_build_test DIR [CMAKE_OPTION ...] [-- CTEST_OPTION ...]
configure_build_test() {
  local dir="$1"; shift
  local cmake_options=() ctest_options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_options+=("$1"); shift; done
  [ $# -gt 0 ] && shift && ctest_options=("$@")
  cmake -S . -B "$dir" -G Ninja -DHALVORO_WERROR="$werror" "${cmake_options[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_options[@]}" ${CTEST_ARGS:-}
}

stage() { echo "== $* (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

stage "the sources' formatting (clang-format)"
scripts/check-format.sh

# The optimised build's own tests would repeat these; the package stage below builds, installs and
# runs the optimised program.
stage "every test, under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  configure_build_test build-asan \
  -DCMAKE_BUILD_TYPE=Debug -DHALVORO_SANITIZE=address,undefined

stage "ThreadSanitizer: the engine, the window, the alerts, the history and the metrics"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  configure_build_test build-tsan \
  -DCMAKE_BUILD_TYPE=Debug -DHALVORO_SANITIZE=thread -DHALVORO_BUILD_BENCH=OFF -- -L "engine|ui|alerts|history|metrics"

stage "fuzz corpora replayed by the fuzzers"
CC=clang CXX=clang++ configure_build_test build-fuzz \
  -DHALVORO_BUILD_FUZZERS=ON -DHALVORO_BUILD_UI=OFF -DHALVORO_BUILD_BENCH=OFF -- -R _fuzz_corpus

stage "Windows cross-build under Wine"
# The engine, config, settings and alerts libraries and their tests for 64-bit Windows, run under Wine;
# the network test runs its program inside a private network with a Linux test host built plainly.
cmake -S . -B build-host -G Ninja -DHALVORO_BUILD_UI=OFF -DHALVORO_BUILD_BENCH=OFF >/dev/null
cmake --build build-host -j "$jobs" --target halvoro-testhost
configure_build_test build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DHALVORO_BUILD_UI=OFF -DHALVORO_TESTHOST="$PWD/build-host/tests/fixtures/halvoro-testhost"

stage "the Debian package: lintian, the menu entry, and the installed program in a fresh Debian 12"
scripts/package.sh
tests/package/package_test.sh build-deb/halvoro_*.deb build-deb/package-test

stage "all tests passed"
