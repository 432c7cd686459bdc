#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Idempotent and
# non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libglx-dev libxkbcommon-dev
  portaudio19-dev libasound2-dev libjack-jackd2-dev libsndfile1-dev libmpg123-dev
  libcpp-httplib-dev libboost-dev libsqlite3-dev libssl-dev openssl
  clang-14 clang-format-14 libclang-rt-14-dev libbenchmark-dev
  pulseaudio pulseaudio-utils libasound2-plugins
  breeze-icon-theme fonts-noto-color-emoji qt6-svg-dev
  xvfb xauth curl
)

# One query for all of them: a query per package took seconds. A name that
# dpkg does not know gets no line (and a message, kept out of sight), so it
# counts as missing.
statuses=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done <<<"$statuses"
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
