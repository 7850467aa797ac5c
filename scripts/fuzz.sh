#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for a bounded time
# (seconds as the first argument, 60 by default), starting from its seeds in
# fuzz/corpus/<target>/. Installs clang and its fuzzing runtime when they are
# missing; fails when they still are, or when a target has no seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure_tools.sh
seconds=${1:-60}

# Whether clang++ can build and link a fuzz target.
links_fuzz_target() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local scratch
  scratch=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$scratch/probe.cpp"
  local status=0
  clang++ -fsanitize=fuzzer,address,undefined "$scratch/probe.cpp" -o "$scratch/probe" \
    >/dev/null 2>&1 || status=1
  rm -rf "$scratch"
  return $status
}

# What is missing is installed in one go: the build tools, and clang with its
# fuzzing runtime when a fuzz target cannot be linked.
mapfile -t missing < <(missing_packages "${BUILD_TOOLS[@]}")
links_fuzz_target || missing+=(clang libclang-rt-dev)
if [[ ${#missing[@]} -gt 0 ]]; then
  install_packages "${missing[@]}" || true
fi
if ! links_fuzz_target; then
  echo "fuzz: clang++ with its fuzzing runtime (Debian: clang, libclang-rt-dev) is missing" >&2
  exit 1
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPICDIMS_FUZZ=ON -DPICDIMS_TESTS=OFF -DWERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
status=0
ran=0
for target in build-fuzz/fuzz/*_fuzz; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  seeds=fuzz/corpus/$name
  if [[ -z $(ls -A "$seeds" 2>/dev/null) ]]; then
    echo "fuzz: $name has no seeds in $seeds" >&2
    status=1
    continue
  fi
  # New inputs go to the first folder; the committed seeds are only read.
  mkdir -p "build-fuzz/corpus/$name"
  echo "=== fuzzing $name for ${seconds}s from $(ls "$seeds" | wc -l) seeds ==="
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/$name-" \
      -print_final_stats=0 "build-fuzz/corpus/$name" "$seeds" >"build-fuzz/$name.log" 2>&1; then
    echo "fuzz: $name found a fault:"
    tail -n 60 "build-fuzz/$name.log"
    status=1
  else
    grep -E '^(#[0-9]+|Done)' "build-fuzz/$name.log" | tail -n 1 || true
  fi
  ran=$((ran + 1))
done
if [[ $ran -eq 0 ]]; then
  echo "fuzz: no fuzz target was built" >&2
  status=1
fi
exit $status
