#!/usr/bin/env bash
# Installs what is missing, builds the messenger and the local chat server, and
# runs a messenger against that server on 127.0.0.1.
#
#   bash scripts/run.sh [--profile NAME] [messenger arguments]
#
# The first invocation starts the server with a fresh self-signed certificate
# and its data in a folder of the build, and writes service.ini pointing at it.
# Every invocation while the server runs starts one more messenger against it,
# with the same certificate and port. Without a profile the messenger keeps its
# data in the user's own folders; with --profile NAME in build/run/profiles/NAME,
# so that two people can try a conversation on one machine. The server stops
# when the last messenger has closed.
set -euo pipefail
cd "$(dirname "$0")/.."

profile=""
case "${1:-}" in
--profile)
  [ $# -ge 2 ] || { echo "--profile needs a name." >&2; exit 2; }
  profile=$2
  shift 2
  ;;
--profile=*)
  profile=${1#--profile=}
  shift
  ;;
esac
# The name becomes a folder name.
if [ -n "$profile" ] && ! [[ "$profile" =~ ^[A-Za-z0-9_-]{1,32}$ ]]; then
  echo "A profile name has 1 to 32 letters, digits, '-' or '_'." >&2
  exit 2
fi

build=${VARNHOLM_BUILD:-build}
run="$PWD/$build/run"
mkdir -p "$run/serverdata" "$run/clients"
chmod 700 "$run" "$run/serverdata"

# One invocation at a time builds, starts the server, joins or leaves.
exec 9>"$run/lock"
flock 9

# The server of an earlier invocation, when it still runs.
serverpid() {
  local pid
  pid=$(cat "$run/server.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$run/port" || return 1
  echo "$pid"
}

# The messengers of the other invocations that still run, one "PID PROFILE" a line.
liveclients() {
  local f pid
  for f in "$run/clients"/*; do
    [ -e "$f" ] || continue
    pid=${f##*/}
    if [ "$pid" != "$$" ] && kill -0 "$pid" 2>/dev/null; then
      echo "$pid $(cat "$f")"
    else
      [ "$pid" = "$$" ] || rm -f "$f"
    fi
  done
}

# Two messengers on one data folder would overwrite each other's files.
if liveclients | awk -v p="$profile" '$2 == p { found = 1 } END { exit !found }'; then
  if [ -z "$profile" ]; then
    echo "A messenger without a profile runs already; start another with --profile NAME." >&2
  else
    echo "A messenger with the profile '$profile' runs already." >&2
  fi
  exit 1
fi

# Configuring takes seconds. A folder configured with these settings needs no
# new configuration: its build configures again when a CMake file changes.
configured() {
  [ -f "$build/build.ninja" ] && [ -f "$build/CMakeCache.txt" ] &&
    [ "$(grep -cxF -e "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" -e "CMAKE_GENERATOR:INTERNAL=Ninja" \
      -e "CMAKE_BUILD_TYPE:STRING=Release" -e "VARNHOLM_TESTS:BOOL=OFF" -e "VARNHOLM_BENCH:BOOL=OFF" \
      "$build/CMakeCache.txt")" = 5 ]
}

bash scripts/install-deps.sh 9>&-
if ! configured; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLM_TESTS=OFF -DVARNHOLM_BENCH=OFF 9>&-
fi
cmake --build "$build" -j "$(nproc)" 9>&-

if server=$(serverpid); then
  port=$(cat "$run/port")
  echo "Local chat server on https://127.0.0.1:$port/chat/ (running already; data in $run/serverdata)."
else
  # A P-256 key: every request is a fresh TLS connection, and its handshake is
  # the server's main cost.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$run/key.pem" \
    -out "$run/cert.pem" -days 2 -subj "/CN=localhost" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    2>/dev/null
  rm -f "$run/port" "$run/server.pid"
  # A session of its own: the server outlives the invocation that started it
  # and does not receive the interrupt meant for that invocation's messenger.
  setsid "$build/chatserver/chatserver" --cert "$run/cert.pem" --key "$run/key.pem" --host 127.0.0.1 \
    --port 0 --port-file "$run/port" --data "$run/serverdata" </dev/null >>"$run/server.log" 2>&1 9>&- &
  server=$!
  echo "$server" >"$run/server.pid"
  for _ in $(seq 500); do [ -s "$run/port" ] && break; sleep 0.02; done
  if [ ! -s "$run/port" ]; then
    kill "$server" 2>/dev/null || true
    echo "The local chat server did not start." >&2
    exit 1
  fi
  port=$(cat "$run/port")
  printf 'BaseURL=https://127.0.0.1:%s/chat/\nCAFile=%s\n' "$port" "$run/cert.pem" >"$run/service.ini"
  echo "Local chat server on https://127.0.0.1:$port/chat/ (data in $run/serverdata, log in $run/server.log)."
fi
export VARNHOLM_SERVICE_INI="$run/service.ini"
printf '%s\n' "$profile" >"$run/clients/$$"

messenger=""
# Leaving: the messenger goes, and the last one out stops the server.
leave() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$messenger" ] && kill -0 "$messenger" 2>/dev/null; then
    kill "$messenger" 2>/dev/null || true
    wait "$messenger" 2>/dev/null || true
  fi
  flock 9
  rm -f "$run/clients/$$"
  if [ -z "$(liveclients)" ] && pid=$(serverpid); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$run/port" "$run/server.pid"
    echo "The last messenger has closed; the local chat server has stopped."
  fi
  flock -u 9
  exit "$status"
}
trap leave EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
flock -u 9

if [ -n "$profile" ]; then
  home="$run/profiles/$profile"
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/tmp"
  chmod 700 "$run/profiles" "$home"
  export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  export TMPDIR="$home/tmp"
  echo "Profile '$profile': the messenger keeps its data in $home/data/varnholm."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: the messenger starts on Qt's offscreen platform (no window is shown)."
  export QT_QPA_PLATFORM=offscreen
fi

# In the background, so that an interrupt reaches the trap at once.
"$build/ui/varnholm" "$@" 9>&- &
messenger=$!
wait "$messenger"
