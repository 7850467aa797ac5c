#!/usr/bin/env bash
# Builds picdims in release mode, generates the benchmark areas in a temporary
# folder and prints a markdown table: for every case picdims' wall time and
# peak memory beside the floor measured in the same run (copying the listing,
# or bare open/read/close of the same pictures), and their ratio.
#
#   bash bench/run_benchmarks.sh           the full figures (about 1.5 GB of disk, a few minutes)
#   bash bench/run_benchmarks.sh --quick   a tenth of the sizes, to try the script
#
# Settings from the environment: BENCH_REPS (runs per figure, the fastest is
# shown, on both sides: on a shared machine other work only ever adds time;
# default 5), BENCH_TMP (folder for the areas; default $TMPDIR or /tmp),
# BENCH_KEEP=1 keeps the areas. Every picdims run reads /dev/null as its
# standard input and writes its screen output to /dev/null.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/ensure_tools.sh disable=SC1091
source "$root/scripts/ensure_tools.sh"

text_mb=100
small_mb=10
pictures=100000
identify_subset=2000
listings=1000
listing_entries=200
listing_pictures=20
if [[ ${1:-} == --quick ]]; then
  text_mb=10
  small_mb=1
  pictures=10000
  identify_subset=500
  listings=100
fi
reps=${BENCH_REPS:-5}

ensure_tools cmake:cmake cc:gcc g++:g++ ppmpat:netpbm pamtogif:netpbm pnmtojpeg:netpbm \
  /usr/bin/identify:imagemagick

build="$root/build-release"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
echo "Building picdims (release) in $build ..." >&2
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPICDIMS_TESTS=OFF >/dev/null
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPICDIMS_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target picdims -j "$(nproc)" >/dev/null
picdims="$build/picdims"

work="$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/picdims-bench.XXXXXX")"
if [[ ${BENCH_KEEP:-0} == 1 ]]; then
  echo "Areas kept in $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi
helper="$work/bench_helper"
cc -O2 -o "$helper" "$root/bench/bench_helper.c"

# ---- measuring ------------------------------------------------------------

# measure SETUP [-C dir] -- program args...: runs the program $reps times, each
# time after the shell function SETUP; sets seconds (the fastest run)
# and kib (the highest peak). A run that exits with a status other than 0 is
# reported on standard error and marks the figure.
seconds=0
kib=0
failures=()
measure() {
  local setup=$1
  shift
  local times=() peak=0 s k code r
  for ((r = 0; r < reps; r++)); do
    "$setup"
    read -r s k code <<<"$("$helper" measure "$@")"
    if [[ $code != 0 ]]; then
      failures+=("exit status $code from: ${*}")
      echo "bench: exit status $code from: $*" >&2
    fi
    times+=("$s")
    ((k > peak)) && peak=$k
  done
  seconds=$(printf '%s\n' "${times[@]}" | sort -g | head -n 1)
  kib=$peak
}

commas() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

# within A B LIMIT: "met" when A is at most LIMIT times B; under KIB MIB likewise.
within() { awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { print (b > 0 && a <= l * b) ? "met" : "NOT met" }'; }
under() { awk -v k="$1" -v m="$2" 'BEGIN { print (k <= m * 1024) ? "met" : "NOT met" }'; }

rows=()
# row CASE PICDIMS_S PICDIMS_KIB FLOOR FLOOR_S FLOOR_KIB GOAL
row() {
  rows+=("| $1 | $(secs "$2") | $(mib "$3") | $4 | $(secs "$5") | $(mib "$6") | $(ratio "$2" "$5") | $7 |")
}
notes=()

# Before every measured run: the copies of earlier runs are removed and the
# dirty pages written out, so that no run pays for the writes of the one before.
settle() {
  rm -f "$work"/copy.lst "$work"/copy2.lst "$work"/text*.bak
  sync
}

# ---- pictures ---------------------------------------------------------------

echo "Generating the areas in $work ..." >&2
samples="$work/samples"
mkdir -p "$samples"
ppmpat -g2 40 30 >"$samples/sample.ppm" 2>/dev/null
pamtogif "$samples/sample.ppm" >"$samples/sample.gif" 2>/dev/null
ppmtobmp "$samples/sample.ppm" >"$samples/sample.bmp" 2>/dev/null
pnmtojpeg "$samples/sample.ppm" >"$samples/sample.jpg" 2>/dev/null

pics="$work/pics"
pics_lower="$work/pics-lower"
mkdir -p "$pics" "$pics_lower"
"$helper" pictures "$pics" "$pictures" "$samples/sample.gif" "$samples/sample.bmp" \
  "$samples/sample.jpg" "$work/names.txt"
tr '[:upper:]' '[:lower:]' <"$work/names.txt" >"$work/names-lower.txt"
"$helper" linklower "$pics" "$pics_lower" "$work/names.txt"

# ---- text pass and growth --------------------------------------------------

text_case() {
  local mb=$1 listing="$work/text$1.lst"
  local entries
  entries=$("$helper" textlisting "$listing" "$mb")
  local label
  label="${mb} MB listing, $(commas "$entries") entries"

  # Warm the page cache so that both sides read from memory.
  cat "$listing" >/dev/null

  measure settle -C "$work" -- "$picdims" "text$mb.lst" /K:N /V:N
  local p_s=$seconds p_k=$kib
  measure settle -- cp "$listing" "$work/copy.lst"
  local c_s=$seconds c_k=$kib
  row "Text pass, $label, /K:N /V:N" "$p_s" "$p_k" "cp of the listing" "$c_s" "$c_k" \
    "within 1.5x (issue 4): $(within "$p_s" "$c_s" 1.5); within 2x (issue 6): $(within "$p_s" "$c_s" 2); peak under 8 MiB: $(under "$p_k" 8)"
  text_s[$mb]=$p_s
  text_k[$mb]=$p_k

  measure settle -- "$helper" copy "$listing" "$work/copy.lst"
  row "Text pass, the same run" "$p_s" "$p_k" "read/write copy through a 64 KiB buffer" \
    "$seconds" "$kib" "(cp copies inside the kernel, with copy_file_range)"
  if ! cmp -s "$listing" "$work/copy.lst"; then
    notes+=("The ${mb} MB listing changed in a text pass; it should not.")
  fi

  measure settle -C "$work" -- "$picdims" "text$mb.lst"
  local d_s=$seconds d_k=$kib
  if ! cmp -s "$listing" "$work/text$mb.bak"; then
    notes+=("The backup of the ${mb} MB listing differs from the listing.")
  fi
  measure settle -- cp "$listing" "$work/copy.lst"
  local c1=$seconds k1=$kib
  measure settle -- cp "$listing" "$work/copy2.lst"
  local c2=$seconds k2=$kib
  local two
  two=$(awk -v a="$c1" -v b="$c2" 'BEGIN { print a + b }')
  row "Default run (backup, verbose), $label" "$d_s" "$d_k" "two cp of the listing" "$two" \
    "$((k1 > k2 ? k1 : k2))" "peak under 8 MiB: $(under "$d_k" 8)"
  default_s[$mb]=$d_s
  default_k[$mb]=$d_k
  rm -f "$work/copy.lst" "$work/copy2.lst" "$work/text$mb.bak"
}

echo "Text pass ..." >&2
declare -A text_s text_k default_s default_k
text_case "$small_mb"
text_case "$text_mb"
rm -f "$work/text$text_mb.lst" "$work/text$small_mb.lst"

# ---- probe pass --------------------------------------------------------------

echo "Probe pass ..." >&2
"$helper" piclisting "$work/probe.orig" "$work/names.txt" 1 "$pictures" none
# restore NAME: NAME.orig copied back to NAME.lst, which the measured run
# rewrites; the restore_* functions are the SETUP of measure.
restore() {
  cp "$work/$1.orig" "$work/$1.lst"
  settle
}
restore_probe() { restore probe; }

measure restore_probe -C "$work" -- "$picdims" probe.lst pics /K:N /V:N
probe_s=$seconds probe_k=$kib
tagged=$(grep -c '\[40x30' "$work/probe.lst" || true)
[[ $tagged == "$pictures" ]] ||
  notes+=("The probe pass tagged $tagged of $pictures entries; every one should be tagged.")
measure settle -- "$helper" readheaders "$pics" "$work/names.txt"
row "Probe pass, $(commas "$pictures") pictures (GIF, BMP, JPEG), /K:N /V:N" \
  "$probe_s" "$probe_k" "open/read/close of the same files" "$seconds" "$kib" \
  "within 1.3x: $(within "$probe_s" "$seconds" 1.3)"
bare_s=$seconds
measure settle -- "$helper" checkedheaders "$pics" "$work/names.txt"
row "Probe pass, the same run" "$probe_s" "$probe_k" \
  "open/fstat/read/close: the same with the regular-file check every probe makes" \
  "$seconds" "$kib" "(the check alone: $(ratio "$seconds" "$bare_s") the bare floor)"

measure restore_probe -C "$work" -- "$picdims" probe.lst pics-lower /K:N /V:N
blind_s=$seconds blind_k=$kib
tagged=$(grep -c '\[40x30' "$work/probe.lst" || true)
[[ $tagged == "$pictures" ]] ||
  notes+=("The case-blind probe pass tagged $tagged of $pictures entries.")
measure settle -- "$helper" readheaders "$pics_lower" "$work/names-lower.txt"
row "Probe pass, names in capitals, files in lower case (case-blind lookup)" \
  "$blind_s" "$blind_k" "open/read/close of the lower-case files" "$seconds" "$kib" "(none)"

# What an operator would otherwise script: ImageMagick's identify -ping, one
# run over a subset of the same pictures, scaled to the whole set.
head -n "$identify_subset" "$work/names.txt" >"$work/identify-names.txt"
mapfile -t subset <"$work/identify-names.txt"
measure settle -C "$pics" -- /usr/bin/identify -ping "${subset[@]}"
identify_s=$seconds identify_k=$kib
scale=$(awk -v n="$pictures" -v m="$identify_subset" 'BEGIN { print n / m }')
identify_scaled=$(awk -v s="$identify_s" -v f="$scale" 'BEGIN { print s * f }')
rows+=("| identify -ping over $(commas "$identify_subset") of the pictures, scaled x$scale to $(commas "$pictures") | $(secs "$identify_scaled") | $(mib "$identify_k") | picdims probe pass above | $(secs "$probe_s") | $(mib "$probe_k") | $(ratio "$identify_scaled" "$probe_s") | identify's time over picdims' |")

# ---- tags ------------------------------------------------------------------

echo "Tags ..." >&2
"$helper" piclisting "$work/tags.orig" "$work/names.txt" 1 "$pictures" old
"$helper" piclisting "$work/defused.orig" "$work/names.txt" 1 "$pictures" defused
restore_tags() { restore tags; }
restore_defused() { restore defused; }

measure restore_tags -C "$work" -- "$picdims" tags.lst pics /K:N /V:N
tags_s=$seconds tags_k=$kib
left=$(grep -c '320x200\|1024x768\|\[1x2\]' "$work/tags.lst" || true)
[[ $left == 0 ]] || notes+=("$left lines still hold old tags after the tags case.")
measure restore_defused -C "$work" -- "$picdims" defused.lst pics /K:N /V:N
row "Tags: $(commas "$pictures") picture entries, 5 or 6 old tags each, /K:N /V:N" \
  "$tags_s" "$tags_k" "the same listing with the tags defused (x made -)" "$seconds" "$kib" \
  "within 2x (issue 5): $(within "$tags_s" "$seconds" 2)"

# The same run as a dry run: every entry changes, so the diff shows every
# entry line twice; the listing must be left as it was.
measure restore_tags -C "$work" -- "$picdims" --dry-run tags.lst pics /K:N /V:N
cmp -s "$work/tags.orig" "$work/tags.lst" ||
  notes+=("The dry run of the tags case changed its listing; it must not.")
row "Dry run of the tags case (a diff of every picture entry shown)" "$seconds" "$kib" \
  "the real run of the tags case" "$tags_s" "$tags_k" "(none)"

# The plain text pass over the same bytes: picture extensions in lower case
# are no pictures, so nothing is probed and nothing scanned.
sed 's/^\(P[0-9]*\)\.\(GIF\|BMP\|JPG\)/\1.txt/' "$work/tags.orig" >"$work/plain.lst"
measure settle -C "$work" -- "$picdims" plain.lst pics /K:N /V:N
row "Tags case above" "$tags_s" "$tags_k" \
  "plain text pass of the same bytes (nothing probed)" "$seconds" "$kib" \
  "(the probes of the pictures dominate)"
rm -f "$work"/tags.* "$work"/defused.* "$work"/plain.lst "$work"/probe.*

# ---- many listings -------------------------------------------------------

echo "Many listings ..." >&2
board="$work/board"
mkdir -p "$board/orig"
ln -s "$pics" "$board/pics"
"$helper" manylistings "$board/orig" "$work/names.txt" "$listings" "$listing_entries" \
  "$listing_pictures" >/dev/null
mv "$board/orig/inputs.lst" "$board/inputs.lst"
head -n "$((listings * listing_pictures))" "$work/names.txt" >"$board/pictures.txt"
restore_board() {
  cp "$board"/orig/dir*.lst "$board/"
  settle
}

measure restore_board -C "$board" -- "$picdims" @inputs.lst /K:N /V:N
first_s=$seconds first_k=$kib
changed=$(cmp -s "$board/orig/dir0001.lst" "$board/dir0001.lst" && echo no || echo yes)
[[ $changed == yes ]] || notes+=("The many-listings run left its first listing unchanged.")
measure settle -C "$board" -- "$picdims" @inputs.lst /K:N /V:N
second_s=$seconds second_k=$kib
measure settle -- "$helper" copyeach "$board" "$board/inputs.lst" "$board/pictures.txt"
floor_s=$seconds floor_k=$kib
label="$(commas "$listings") listings of $listing_entries entries ($listing_pictures pictures each), one input list"
row "Many listings, $label, first run (tags placed, listings replaced)" "$first_s" "$first_k" \
  "copy of each listing to a work file and the picture headers read" "$floor_s" "$floor_k" "(none)"
row "Many listings, second run (nothing to change)" "$second_s" "$second_k" \
  "the same floor" "$floor_s" "$floor_k" "(none)"

# ---- the table ---------------------------------------------------------------

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
fs=$(df -PT "$work" | awk 'NR == 2 { print $2 }')

echo
echo "Machine: $(nproc) CPUs ($cpu), $memory memory, Linux $(uname -r), areas on $fs;"
echo "$(c++ --version | head -n 1); fastest of $reps runs, page cache warm."
echo
echo "| Case | picdims | peak | Floor | floor | floor peak | ratio | goal |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
growth() {
  awk -v small="$1" -v large="$2" -v ks="$3" -v kl="$4" -v ms="$small_mb" -v ml="$text_mb" \
    'BEGIN { printf "%.3f s at %d MB, %.3f s at %d MB: %.1f times the time for %.0f times the size; peak %.1f MiB and %.1f MiB",
             small, ms, large, ml, (small > 0 ? large / small : 0), ml / ms, ks / 1024, kl / 1024 }'
}
echo "Growth, text pass /K:N: $(growth "${text_s[$small_mb]}" "${text_s[$text_mb]}" "${text_k[$small_mb]}" "${text_k[$text_mb]}")."
echo "Growth, default run: $(growth "${default_s[$small_mb]}" "${default_s[$text_mb]}" "${default_k[$small_mb]}" "${default_k[$text_mb]}")."
if [[ ${#notes[@]} -gt 0 || ${#failures[@]} -gt 0 ]]; then
  echo
  for note in "${notes[@]}" "${failures[@]}"; do
    echo "- $note"
  done
fi
