#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for a bounded time
# (seconds as the first argument, 60 by default). Skipped when clang++ is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPICDIMS_FUZZ=ON -DPICDIMS_TESTS=OFF -DWERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
mkdir -p build-fuzz/corpus
status=0
for target in build-fuzz/fuzz/*_fuzz; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  mkdir -p "build-fuzz/corpus/$name"
  echo "=== fuzzing $name for ${seconds}s ==="
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=0 "build-fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1; then
    echo "fuzz: $name found a fault:"
    tail -n 60 "build-fuzz/$name.log"
    status=1
  else
    grep -E '^(#[0-9]+|Done)' "build-fuzz/$name.log" | tail -n 1 || true
  fi
done
exit $status
