#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Idempotent and
# non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev libxkbcommon-dev
  portaudio19-dev libasound2-dev libjack-jackd2-dev libsndfile1-dev libmpg123-dev
  libcpp-httplib-dev libboost-dev libsqlite3-dev libssl-dev openssl
  clang-14 clang-format-14 libclang-rt-14-dev libbenchmark-dev
  pulseaudio pulseaudio-utils libasound2-plugins
  breeze-icon-theme fonts-noto-color-emoji qt6-svg-dev
  xvfb xauth curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
