#!/usr/bin/env bash
# Installs what is missing, builds the messenger and the local chat server, starts
# the server on 127.0.0.1 with a fresh self-signed certificate, and runs the
# messenger against it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VARNHOLM_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLM_TESTS=OFF -DVARNHOLM_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: the messenger starts on Qt's offscreen platform (no window is shown)."
  export QT_QPA_PLATFORM=offscreen
fi

exec "$build/ui/varnholm" "$@"
