#!/bin/sh
# The plug-in module exports exactly its entry point and loads no GUI
# toolkit into the host's process.
set -eu
module=$1
expected=$2
"$(dirname "$0")/../kedll/check_exports.sh" "$module" "$expected"
if readelf -d "$module" | grep NEEDED | grep -Ei 'qt|gtk|x11|xcb'; then
  echo "the plug-in must not link a GUI toolkit"
  exit 1
fi
