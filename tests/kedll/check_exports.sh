#!/bin/sh
# The engine exports exactly the plain C entry points listed, nothing else.
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort)
if [ "$actual" != "$(sort "$expected")" ]; then
  echo "exported symbols differ from $expected:"
  printf '%s\n' "$actual" | diff - "$expected" || true
  exit 1
fi
