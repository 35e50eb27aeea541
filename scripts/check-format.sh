#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format (Debian 12's, version 14) makes of
# it under the root's .clang-format, and names the places. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
