#!/usr/bin/env bash
# Configures and builds into ./build (or $BQ_BUILD_DIR); extra arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BQ_BUILD_DIR:-$root/build}
# The compiler launcher sets the same for ccache (cmake/build_speed.cmake).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${gen[@]}" "$@"
elif [ $# -gt 0 ]; then
  cmake -S "$root" -B "$build" "$@"
fi
cmake --build "$build" -j "$(nproc)"
# The benchmarks too, unless only the tests are wanted (scripts/test.sh).
if [ -z "${BQ_TESTS_ONLY:-}" ] && grep -q '^BQ_BUILD_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake --build "$build" -j "$(nproc)" --target benchmarks
fi
