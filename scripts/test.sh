#!/usr/bin/env bash
# Installs what is missing, checks the format of our sources, builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer (clang, with the fuzz
# targets, warnings as errors), and runs every test through ctest; then builds
# the tests once more as a release build and runs them there too, since the
# sanitizers do not see a fault that happens inside an uninstrumented library.
# Sound tests get PulseAudio's null sink and source.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Our own sources are the tracked ones; build folders are never tracked. The
# formatter's version is pinned, since another version formats differently.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  sources=()
  while IFS= read -r -d '' f; do
    if [ -f "$f" ]; then sources+=("$f"); fi
  done < <(git ls-files -z -- '*.cpp' '*.h')
  if [ ${#sources[@]} -gt 0 ] && ! report=$(clang-format-14 --dry-run --Werror "${sources[@]}" 2>&1); then
    head -n 60 <<<"$report" >&2
    unformatted=$(sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' \
      <<<"$report" | sort -u | tr '\n' ' ')
    echo "Format check failed: not formatted as .clang-format asks: ${unformatted:-see above}" >&2
    [ -z "$unformatted" ] || echo "Fix with: clang-format-14 -i $unformatted" >&2
    exit 1
  fi
else
  echo "Not a git checkout: the format check needs git ls-files and is skipped." >&2
fi

build=${VARNHOLM_TEST_BUILD:-build-test}
jobs=${VARNHOLM_JOBS:-$(nproc)}

# Line tables are all a sanitizer report needs; full debug information only
# lengthens the build.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVARNHOLM_SANITIZE=ON -DVARNHOLM_FUZZ=ON -DVARNHOLM_TESTS=ON -DVARNHOLM_BENCH=ON -DVARNHOLM_WERROR=ON
cmake --build "$build" -j "$jobs"

# The release build: the optimizer's code paths without sanitizers, tests only.
release=${VARNHOLM_RELEASE_BUILD:-build-release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVARNHOLM_SANITIZE=OFF -DVARNHOLM_FUZZ=OFF -DVARNHOLM_TESTS=ON -DVARNHOLM_BENCH=OFF -DVARNHOLM_WERROR=OFF
cmake --build "$release" -j "$jobs"

# A private PulseAudio with a null sink and source gives PortAudio a real
# default input and output, paced in real time. It is checked before each
# suite, started again if it has gone, and its defaults set again, since a
# test may record from the sink's monitor.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
PA_PID=
trap 'if [ -n "$PA_PID" ]; then kill "$PA_PID" 2>/dev/null || true; fi; rm -rf "$XDG_RUNTIME_DIR"' EXIT
pulseready() {
  if ! pactl info >/dev/null 2>&1; then
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
      -L module-native-protocol-unix -L "module-null-sink sink_name=vsink" \
      -L "module-null-source source_name=vsource" 2>>"$XDG_RUNTIME_DIR/pulse.log" &
    PA_PID=$!
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  fi
  pactl set-default-sink vsink
  pactl set-default-source vsource
}

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Both suites run, so that one failure does not hide the other's.
failed=0
pulseready
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@") || failed=1
pulseready
echo "The release build's suite ($release):"
(cd "$release" && ctest --output-on-failure -j "$jobs" "$@") || failed=1
exit "$failed"
