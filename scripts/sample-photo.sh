#!/usr/bin/env bash
# Copies the sample photograph into a working folder and prints the path of
# the copy; the editor works on the copy, never on the shipped file.
#
# The photograph is "coffee.png" (600 x 400, a cup of coffee on a wooden
# table) from Debian's python3-skimage package: scikit-image's sample data,
# released by its photographer under CC0. When the package is not installed
# the file is taken from the downloaded package without installing it.
#
# Usage: scripts/sample-photo.sh WORK-FOLDER
set -euo pipefail
work=${1:?usage: sample-photo.sh WORK-FOLDER}
shipped=/usr/lib/python3/dist-packages/skimage/data/coffee.png

if [ ! -f "$shipped" ]; then
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  (cd "$unpacked" && apt-get download python3-skimage >/dev/null && dpkg-deb -x python3-skimage_*.deb root)
  shipped="$unpacked/root/usr/lib/python3/dist-packages/skimage/data/coffee.png"
fi
mkdir -p "$work"
install -m 0644 "$shipped" "$work/coffee.png"
echo "$work/coffee.png"
