#!/usr/bin/env bash
# Opens the editor window on a copy of the sample photograph on a virtual X
# server (xvfb-run), with a few presets in a fresh preset folder, points at
# one of them and saves a picture of the presets panel and one of the whole
# window. Needs a build with the tests (scripts/test.sh).
#
# Usage: scripts/presets-screenshot.sh [PANEL.png] [WINDOW.png]
#        (default: presets-panel.png and presets-window.png)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
panel=$(realpath -m "${1:-presets-panel.png}")
window=$(realpath -m "${2:-presets-window.png}")

photo=$(bash "$top/scripts/sample-photo.sh" "$build/screenshot")
# Fresh settings and a fresh preset folder, so nothing of the user's is used.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
presets=$home/data/QuorvelWorks/quorveltessora3/Presets
mkdir -p "$presets" "$home/config"

# preset NAME MOD PARAMETERS: one preset in the current format.
preset() {
  local element=${1// /_}
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<root>\n    <QuorvelWorks>\n        <QuorvelTessora Version="3.0.2">\n'
  printf '            <%s NAME="%s" AUTHOR="Quorvel Works" DESCRIPTION="%s" %s CATEGORY="Quorvel">\n' \
    "$element" "$1" "$1 on a photograph" "$2"
  printf '                <Parameters %s/>\n            </%s>\n        </QuorvelTessora>\n    </QuorvelWorks>\n</root>\n' \
    "$3" "$element"
}
base='Output_Mode="0" Colorspace="1000" Details_Boost="1000" Details_Size="200" Remove_Small="0" Remove_Weak="100" Saturation_Boost="1000" Inverse_Edge_Color="0" Tessora_Edge="300" Reduce_Weak="10000" Reduce_Small="200"'
preset "Watercolour Wash" '' "$base"' Tessora_Size="350" Feature_Boost="1500" Details_Strength="300" Brightness="50" Constrast="1100" Saturation="1300" Edge_Type="0" Edge_Strength="0" Fatten_Edge="0"' \
  > "$presets/Watercolour_Wash.zqp"
preset "Bold Poster" '' "$base"' Tessora_Size="600" Feature_Boost="4000" Details_Strength="0" Brightness="0" Constrast="1600" Saturation="1800" Edge_Type="2000" Edge_Strength="1500" Fatten_Edge="1000"' \
  > "$presets/Bold_Poster.zqp"
preset "Ink Lines" 'Mod="1"' "${base/Output_Mode=\"0\"/Output_Mode=\"2000\"}"' Tessora_Size="200" Feature_Boost="0" Details_Strength="0" Brightness="0" Constrast="1000" Saturation="1000" Edge_Type="1000" Edge_Strength="3000" Fatten_Edge="500"' \
  > "$presets/Ink_Lines.zqp"
preset "Quiet Pastel" 'Mod="1"' "$base"' Tessora_Size="250" Feature_Boost="800" Details_Strength="100" Brightness="150" Constrast="700" Saturation="600" Edge_Type="0" Edge_Strength="0" Fatten_Edge="0"' \
  > "$presets/Quiet_Pastel.zqp"

XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bin/presets_shot" "$photo" "$panel" "$window" "${HOVERED_ROW:-1}"
echo "$window"
