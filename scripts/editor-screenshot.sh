#!/usr/bin/env bash
# Opens the editor on a copy of the sample photograph on a virtual X server
# (xvfb-run) and saves a picture of its whole window once the first preview
# is shown. Needs a build (scripts/open-sample.sh or scripts/test.sh).
#
# Usage: scripts/editor-screenshot.sh [OUT.png]   (default: editor-window.png)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
out=$(realpath -m "${1:-editor-window.png}")

photo=$(bash "$top/scripts/sample-photo.sh" "$build/screenshot")
# A fresh settings store, so the window opens as a first run does.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
XDG_CONFIG_HOME=$config xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bin/window_grab" --title "Quorvel Tessora 3" --out "$out" --settle "${SETTLE_MS:-3000}" -- \
  "$build/bin/quorveltessora3" "$photo"
