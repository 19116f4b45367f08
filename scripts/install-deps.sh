#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running
# Tessora needs. Runs as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-l10n-tools libgl-dev
  liblcms2-dev libboost-dev libxcb1-dev libfftw3-dev libeigen3-dev libflann-dev liblz4-dev libsuitesparse-dev
  libtiff-dev libpng-dev libjpeg62-turbo-dev
  xvfb xauth
  fonts-ipafont-gothic
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
