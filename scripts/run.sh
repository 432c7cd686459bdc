#!/usr/bin/env bash
# Installs what is missing, builds the messenger and the local chat server, starts
# the server on 127.0.0.1 with a fresh self-signed certificate and its data in a
# folder of the build, and runs the messenger against it through service.ini.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VARNHOLM_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLM_TESTS=OFF -DVARNHOLM_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

run="$PWD/$build/run"
mkdir -p "$run/serverdata"
chmod 700 "$run" "$run/serverdata"
# A P-256 key: every request is a fresh TLS connection, and its handshake is the
# server's main cost.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$run/key.pem" \
  -out "$run/cert.pem" -days 2 -subj "/CN=localhost" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  2>/dev/null

rm -f "$run/port"
"$build/chatserver/chatserver" --cert "$run/cert.pem" --key "$run/key.pem" --host 127.0.0.1 --port 0 \
  --port-file "$run/port" --data "$run/serverdata" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$run/port" ] && break; sleep 0.1; done
if [ ! -s "$run/port" ]; then
  echo "The local chat server did not start." >&2
  exit 1
fi
port=$(cat "$run/port")
printf 'BaseURL=https://127.0.0.1:%s/chat/\nCAFile=%s\n' "$port" "$run/cert.pem" > "$run/service.ini"
export VARNHOLM_SERVICE_INI="$run/service.ini"
echo "Local chat server on https://127.0.0.1:$port/chat/ (data in $run/serverdata)."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: the messenger starts on Qt's offscreen platform (no window is shown)."
  export QT_QPA_PLATFORM=offscreen
fi

"$build/ui/varnholm" "$@"
