#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests (not the benchmarks) and runs the
# whole test suite through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
BQ_TESTS_ONLY=1 "$root/scripts/build.sh"
build=${BQ_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
