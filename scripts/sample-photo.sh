#!/usr/bin/env bash
# Copies sample photographs into a working folder and prints the path of
# each copy, one a line; the editor and the tests work on the copies, never
# on the shipped files.
#
# The photographs come from Debian's python3-skimage package: scikit-image's
# sample data, released by their photographers under CC0. "coffee" (600 x
# 400, a cup of coffee on a wooden table) is the default; the tests also ask
# for "astronaut" (512 x 512) and "motorcycle_left" (741 x 500). When the
# package is not installed the files are taken from the downloaded package
# without installing it.
#
# Usage: scripts/sample-photo.sh WORK-FOLDER [NAME...]
set -euo pipefail
work=${1:?usage: sample-photo.sh WORK-FOLDER [NAME...]}
shift
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(coffee)
data=/usr/lib/python3/dist-packages/skimage/data

for name in "${names[@]}"; do
  case "$name" in
    coffee | astronaut | motorcycle_left) ;;
    *) echo "sample-photo.sh: unknown photograph '$name'" >&2; exit 2 ;;
  esac
done

if [ ! -f "$data/${names[0]}.png" ]; then
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  (cd "$unpacked" && apt-get download python3-skimage >/dev/null && dpkg-deb -x python3-skimage_*.deb root)
  data="$unpacked/root/usr/lib/python3/dist-packages/skimage/data"
fi
mkdir -p "$work"
for name in "${names[@]}"; do
  install -m 0644 "$data/$name.png" "$work/$name.png"
  echo "$work/$name.png"
done
