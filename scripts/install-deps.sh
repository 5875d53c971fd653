#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
PKGS=(g++ cmake ninja-build pkg-config git openssl libssl-dev libsqlite3-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      libboost-url1.81-dev libboost-program-options1.81-dev libboost-system1.81-dev
      nlohmann-json3-dev libcurlpp-dev libcurl4-openssl-dev ccache util-linux iproute2 procps)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
