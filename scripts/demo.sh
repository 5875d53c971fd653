#!/usr/bin/env bash
# The main job: a demo instance of bq-core with two simulated venues (A and B), run inside
# private mount and network namespaces so that nothing on this machine changes. Its
# configuration, a certificate made now and its logs live in a temporary folder mounted over
# the program's fixed paths; a stand-in `sudo` prints the commands the core would run.
# Shows the core's console until Ctrl-C, which stops the core in order, then the venues.
#   scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${BQ_BUILD_DIR:-$root/build}}" && pwd)
core=$build/app/bq-core
sim=$build/tests/app/bq-demo-adapter
dash=$build/tests/app/bq-demo-dashboard

if [ ! -x "$core" ] || [ ! -x "$sim" ] || [ ! -x "$dash" ]; then
  echo "bq-core, bq-demo-adapter or bq-demo-dashboard is missing under $build: build first (scripts/build.sh)" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo "$0" "$build"; fi
  echo "the demo needs root to make its private namespaces (unshare)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/bq-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/demo" "$work/root/webapp/velyx" "$work/cert" "$work/log" "$work/bin" "$work/scratch"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  -keyout "$work/cert/privkey.pem" -out "$work/cert/fullchain.pem" >/dev/null 2>&1

printf '{"address":"127.0.0.1","device":"demo-machine","os":"%s"}' "$(uname -s)" > "$work/root/configuration.json"
cat > "$work/root/demo/configuration.json" <<'JSON'
{"tpl": 8, "port": 9443, "comment": "demo instance", "unit_id": 1, "production": false, "log": 7,
 "adapter_a_host": "127.0.0.1", "adapter_a_port": 9101,
 "adapter_b_host": "127.0.0.1", "adapter_b_port": 9102}
JSON
echo '<!doctype html><title>bq-core demo</title><p>2+X dashboard placeholder</p>' > "$work/root/webapp/velyx/2+X.html"
cat > "$work/bin/sudo" <<'SH'
#!/bin/sh
echo "[demo] not running: sudo $*" >&2
SH
chmod +x "$work/bin/sudo"

# Level 1 of the AB list: B 100 USD short against A once the bid of B is 0.22 NPTS over the ask
# of A (the books walk around a spread of about 0.19); back to flat when it falls to 0.17.
table='{"ab":[{"enabled":true,"limit":0,"open":0,"close":-0.17},{"enabled":true,"limit":-100,"open":0.22,"close":-0.17}],
 "ba":[{"enabled":true,"limit":0,"open":0,"close":-0.17},{"enabled":true,"limit":100,"open":5,"close":-0.17}]}'

echo "demo folder: $work (removed at the end); press Ctrl-C to stop"
# Inside: loopback up; /etc and /var/log get a writable overlay on a tmpfs so the mount points
# can be made without touching the real ones; then the demo folders are mounted over them.
unshare --mount --net --propagation private --fork -- env WORK="$work" CORE="$core" SIM="$sim" DASH="$dash" TABLE="$table" bash -c '
  set -euo pipefail
  ip link set lo up
  mount -t tmpfs demo-scratch "$WORK/scratch"
  for d in /etc /var/log; do
    s="$WORK/scratch/$(basename "$d")"
    mkdir -p "$s/upper" "$s/work"
    mount -t overlay demo-overlay -o "lowerdir=$d,upperdir=$s/upper,workdir=$s/work" "$d"
  done
  mkdir -p /etc/brisq-ng /etc/letsencrypt/live/brisq /var/log/brisq
  mount --bind "$WORK/root" /etc/brisq-ng
  mount --bind "$WORK/cert" /etc/letsencrypt/live/brisq
  mount --bind "$WORK/log" /var/log/brisq
  # Two venues of one exchange account, each with a book that moves; they ignore Ctrl-C, so
  # the core stops first and the venues are ended after it.
  "$SIM" --port 9101 --cert "$WORK/cert/fullchain.pem" --key "$WORK/cert/privkey.pem" --id SimAdptA \
    --seed 1 --price 50000 --account demo-account &
  venue_a=$!
  "$SIM" --port 9102 --cert "$WORK/cert/fullchain.pem" --key "$WORK/cert/privkey.pem" --id SimAdptB \
    --seed 2 --price 50010 --account demo-account &
  venue_b=$!
  # The trader at the dashboard: once the core listens, the barrier table, a block of 100 USD
  # and the automatic mode (confirmed by the mode it broadcasts); the core keeps them in its
  # registry.
  "$DASH" --port 9443 --until 37=1 220 "$TABLE" 103 100 36 1 &
  PATH="$WORK/bin:$PATH" "$CORE" --run demo || true
  kill -TERM "$venue_a" "$venue_b" 2>/dev/null || true
  wait || true
'
