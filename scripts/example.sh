#!/usr/bin/env bash
# Builds picdims and runs it over a scratch copy of the example area in
# examples/: first a dry run, then the real one. Shows the listing before and
# after and the log, then removes the copy.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure_tools.sh
ensure_tools "${BUILD_TOOLS[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICDIMS_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target picdims >/dev/null
program=$PWD/build/picdims
area=$(mktemp -d)
trap 'rm -rf "$area"' EXIT
cp -r examples/. "$area"
echo "--- the dry run: what would change ---"
( cd "$area" && "$program" --dry-run dir1.lst files /L </dev/null ) | tr -d '\r'
echo "--- the run ---"
( cd "$area" && "$program" dir1.lst files /L </dev/null ) | tr -d '\r'
echo "--- the listing before ---"
tr -d '\r' <examples/dir1.lst
echo "--- the listing after ---"
tr -d '\r' <"$area/dir1.lst"
echo "--- the log (picdims.log) ---"
tr -d '\r' <"$area/picdims.log"
echo "(the scratch copy $area is removed)"
