#!/usr/bin/env bash
# Sets up and builds everything, copies the sample photograph into a working
# folder and opens the editor on the copy. OK writes the result into the
# copy; Cancel leaves it as it was.
#
# Usage: scripts/open-sample.sh [WORK-FOLDER]   (default: build/sample)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=${1:-$build/sample}

bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
photo=$(bash "$top/scripts/sample-photo.sh" "$work")
exec "$build/bin/quorveltessora3" "$photo"
