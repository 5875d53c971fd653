#!/usr/bin/env bash
# Installs what is missing and builds. Starts the main job once the program entry exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${BQ_BUILD_DIR:-$root/build}
if [ -x "$build/app/bq-core" ] && [ -x "$root/scripts/demo.sh" ]; then
  exec "$root/scripts/demo.sh" "$build"
fi
echo "built into $build"
