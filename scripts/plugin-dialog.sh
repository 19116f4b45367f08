#!/usr/bin/env bash
# The whole road with the editor's window shown, on a virtual X server
# (xvfb-run): the stand-in host runs the plug-in on a copy of the sample
# photograph and wants the dialog; the plug-in starts the editor, whose
# window is photographed once it has settled. Then OK is pressed and the
# host writes the result. The editor here is the editor's start-up as the
# tests drive it (build/test_driver/editor_driver), which presses OK by
# itself after a while; it loads the real engine. Needs a build
# (scripts/test.sh).
#
# Usage: scripts/plugin-dialog.sh [OUT.png]   (default: plugin-dialog.png)
# The result goes to build/plugin-dialog/result.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
out=$(realpath -m "${1:-plugin-dialog.png}")

engine=$build/bin/libqvitessora30.so
if ! nm -D --defined-only "$engine" | grep -qw qvTessoraRGB2; then
  echo "plugin-dialog.sh: $engine does not export qvTessoraRGB2 yet, so the editor cannot run the effect." >&2
  exit 1
fi

work=$build/plugin-dialog
photo=$(bash "$top/scripts/sample-photo.sh" "$work")
# A fresh settings store, so the window opens as a first run does.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb \
TESSORA_TEST_EDITOR=$build/test_driver/editor_driver TESSORA_TEST_ENGINE=$build/bin/qvitessora30 \
TESSORA_TEST_ACTION=ok TESSORA_TEST_ACTION_DELAY_MS=${OK_AFTER_MS:-8000} \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bin/window_grab" --title "Quorvel Tessora 3" --out "$out" --settle "${SETTLE_MS:-3000}" --wait -- \
  "$build/bin/qvfilterhost" --plugin "$build/bin/quorveltessora3filter.so" --dialog yes "$photo" "$work/result.png"
echo "the result: $work/result.png"
