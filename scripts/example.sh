#!/usr/bin/env bash
# Builds picdims and runs it over a copy of the example area in examples/,
# then shows the listing before and after and the log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure_tools.sh
ensure_tools "${BUILD_TOOLS[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICDIMS_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target picdims >/dev/null
area=$(mktemp -d)
cp -r examples/. "$area"
( cd "$area" && "$OLDPWD/build/picdims" dir1.lst files /L </dev/null )
echo "--- the listing before ---"
tr -d '\r' <examples/dir1.lst
echo "--- the listing after ($area/dir1.lst) ---"
tr -d '\r' <"$area/dir1.lst"
echo "--- the log ($area/picdims.log) ---"
tr -d '\r' <"$area/picdims.log"
