#!/usr/bin/env bash
# Builds picdims in release mode, generates the benchmark areas in a temporary
# folder and prints a markdown table: for every case picdims' wall time and
# peak memory beside the floor measured in the same run (copying the listing,
# or bare open/read/close of the same pictures), and their ratio.
#
#   bash bench/run_benchmarks.sh           the full figures (about 1.5 GB of disk, a few minutes)
#   bash bench/run_benchmarks.sh --quick   a tenth of the sizes, to try the script
#
# Every figure comes from interleaved rounds: in each round every side of a
# case runs once, in turn, so that the load of a shared machine falls on all
# sides alike; the table shows the median and the fastest round of each side.
# Settings from the environment: BENCH_REPS (rounds, default 7), BENCH_TMP
# (folder for the areas; default $TMPDIR or /tmp), BENCH_KEEP=1 keeps the
# areas, BENCH_BEFORE=REV also builds the program of git revision REV and
# runs it in the same rounds, in a column of its own; BENCH_CASES="long text"
# runs only the groups of cases named, of text, operators, probe, tags, dry,
# long, listings and workers (default: all). Every picdims run reads
# /dev/null as its standard input and writes its screen output to /dev/null.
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
operator_mb=11.6
operator_pictures=10000
if [[ ${1:-} == --quick ]]; then
  text_mb=10
  small_mb=1
  pictures=10000
  identify_subset=500
  listings=100
  operator_mb=1.2
  operator_pictures=1000
fi
reps=${BENCH_REPS:-7}
# wanted GROUP: whether the cases of GROUP are to run.
wanted() { [[ -z ${BENCH_CASES:-} || " ${BENCH_CASES//,/ } " == *" $1 "* ]]; }

ensure_tools cmake:cmake cc:gcc g++:g++ ppmpat:netpbm pamtogif:netpbm pnmtojpeg:netpbm pnmtopng:netpbm \
  /usr/bin/identify:imagemagick patch:patch

build="$root/build-release"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
echo "Building picdims (release) in $build ..." >&2
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPICDIMS_TESTS=OFF -DPICDIMS_BENCH=ON >/dev/null
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPICDIMS_TESTS=OFF \
    -DPICDIMS_BENCH=ON >/dev/null
fi
cmake --build "$build" --target picdims listing_bench -j "$(nproc)" >/dev/null
picdims="$build/picdims"
picdims_before=""
if [[ -n ${BENCH_BEFORE:-} ]]; then
  before_src="$root/build-before/src"
  rm -rf "$before_src"
  mkdir -p "$before_src"
  git -C "$root" archive "$BENCH_BEFORE" | tar -x -C "$before_src"
  echo "Building picdims of $BENCH_BEFORE (release) in $root/build-before ..." >&2
  cmake -S "$before_src" -B "$root/build-before/build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DPICDIMS_TESTS=OFF >/dev/null
  cmake --build "$root/build-before/build" --target picdims -j "$(nproc)" >/dev/null
  picdims_before="$root/build-before/build/picdims"
fi

work="$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/picdims-bench.XXXXXX")"
if [[ ${BENCH_KEEP:-0} == 1 ]]; then
  echo "Areas kept in $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi
helper="$work/bench_helper"
cc -O2 -o "$helper" "$root/bench/bench_helper.c"

# ---- measuring ------------------------------------------------------------

# The sides of a case are shell functions that run one measured command
# through "$helper" measure and print its "seconds peak_kib exit_status":
# pd runs picdims with the arguments in pargs in the folder pdir, pd_before
# the same with the program of BENCH_BEFORE, fl and fl2 the floor commands in
# floor and floor2.
pdir=""
pargs=()
floor=()
floor2=()
pd() { "$helper" measure -C "$pdir" -- "$picdims" "${pargs[@]}"; }
pd_before() { "$helper" measure -C "$pdir" -- "$picdims_before" "${pargs[@]}"; }
fl() { "$helper" measure -- "${floor[@]}"; }
# pd_columns: picdims again, with the arguments in pargs_columns.
pargs_columns=()
pd_columns() { "$helper" measure -C "$pdir" -- "$picdims" "${pargs_columns[@]}"; }
fl2() { "$helper" measure -- "${floor2[@]}"; }

# check SETUP: one more run of picdims after SETUP, whose outcome the checks
# of a case look at (the rounds end with another side).
check() {
  "$1"
  pd >/dev/null
}

# picdims and, with BENCH_BEFORE, the program before.
sides() {
  echo pd
  [[ -n $picdims_before ]] && echo pd_before
  return 0
}

# interleave SETUP SIDE...: $reps rounds, each running every SIDE in turn,
# each time after the shell function SETUP. Sets med[SIDE], best[SIDE] (the
# median and the fastest round) and peak[SIDE] (the highest peak). A run that
# exits with a status other than 0 is reported and marks the figures.
declare -A med best peak
failures=()
interleave() {
  local setup=$1
  shift
  local -A times=()
  local side r s k code
  for side; do
    times[$side]=""
    peak[$side]=0
  done
  for ((r = 0; r < reps; r++)); do
    for side; do
      "$setup"
      read -r s k code <<<"$("$side")"
      if [[ $code != 0 ]]; then
        failures+=("exit status $code from side $side")
        echo "bench: exit status $code from side $side" >&2
      fi
      times[$side]+="$s "
      ((k > peak[$side])) && peak[$side]=$k
    done
  done
  for side; do
    local sorted
    sorted=$(tr ' ' '\n' <<<"${times[$side]}" | grep . | sort -g)
    best[$side]=$(head -n 1 <<<"$sorted")
    med[$side]=$(awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' <<<"$sorted")
  done
}

commas() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.4f s", s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

# within A B LIMIT: "met" when A is at most LIMIT times B; under KIB MIB likewise.
within() { awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { print (b > 0 && a <= l * b) ? "met" : "NOT met" }'; }
under() { awk -v k="$1" -v m="$2" 'BEGIN { print (k <= m * 1024) ? "met" : "NOT met" }'; }
# goal LIMIT SIDE FLOOR: the goal "within LIMITx" judged on the medians.
goal() { echo "within $1x: $(within "${med[$2]}" "${med[$3]}" "$1")"; }

rows=()
# row CASE SIDE FLOOR_LABEL FLOOR_SIDE GOAL: picdims' side (pd or another),
# the program before when it ran, the floor, the ratios of the medians and of
# the fastest rounds.
row() {
  local side=$2 floor_side=$4 before="" before_side="${2}_before"
  if [[ -n $picdims_before ]]; then
    if [[ -n ${med[$before_side]:-} ]]; then
      before=" $(secs "${med[$before_side]}") | $(secs "${best[$before_side]}") | $(mib "${peak[$before_side]}") |"
    else
      before=" - | - | - |"
    fi
  fi
  rows+=("| $1 | $(secs "${med[$side]}") | $(secs "${best[$side]}") | $(mib "${peak[$side]}") |$before $3 | $(secs "${med[$floor_side]}") | $(secs "${best[$floor_side]}") | $(mib "${peak[$floor_side]}") | $(ratio "${med[$side]}" "${med[$floor_side]}") | $(ratio "${best[$side]}" "${best[$floor_side]}") | $5 |")
}
notes=()

# Before every measured run: the copies of earlier runs are removed and the
# dirty pages written out, so that no run pays for the writes of the one before.
settle() {
  rm -f "$work"/copy.lst "$work"/copy2.lst "$work"/text*.bak
  sync
}

# restore NAME: NAME.orig copied back to NAME.lst, which the measured run
# rewrites; the restore_* functions are the SETUP of interleave.
restore() {
  cp "$work/$1.orig" "$work/$1.lst"
  settle
}

# tagging_case SETUP LISTING COUNT NOTE SIDE...: interleave SETUP SIDE..., then
# the checked run; when LISTING then holds other than COUNT tags of the test
# pictures, NOTE is added with {tagged} replaced by the number it holds.
tagging_case() {
  local setup=$1 listing=$2 count=$3 note=$4 tagged
  shift 4
  interleave "$setup" "$@"
  check "$setup"
  tagged=$(grep -c '\[40x30' "$work/$listing" || true)
  [[ $tagged == "$count" ]] || notes+=("${note//\{tagged\}/$tagged}")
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

# Two copies of the listing one after the other: the floor of a run that
# makes a backup and a new listing.
fl_twocopies() {
  local s1 k1 c1 s2 k2 c2
  read -r s1 k1 c1 <<<"$("$helper" measure -- cp "$listing" "$work/copy.lst")"
  read -r s2 k2 c2 <<<"$("$helper" measure -- cp "$listing" "$work/copy2.lst")"
  awk -v a="$s1" -v b="$s2" -v k="$k1" -v l="$k2" -v c="$c1" -v d="$c2" \
    'BEGIN { printf "%.4f %d %d\n", a + b, (k > l ? k : l), (c != 0 ? c : d) }'
}

text_case() {
  local mb=$1
  listing="$work/text$1.lst"
  local entries
  entries=$("$helper" textlisting "$listing" "$mb")
  local label
  label="${mb} MB listing, $(commas "$entries") entries"

  # Warm the page cache so that every side reads from memory.
  cat "$listing" >/dev/null
  local sum
  sum=$(cksum <"$listing")

  pdir=$work pargs=("text$mb.lst" /K:N /V:N)
  floor=(cp "$listing" "$work/copy.lst")
  floor2=("$helper" copy "$listing" "$work/copy.lst")
  # shellcheck disable=SC2046
  interleave settle $(sides) fl fl2
  row "Text pass, $label, /K:N /V:N" pd "cp of the listing" fl \
    "$(goal 1.5 pd fl) (issue 4); $(goal 2 pd fl) (issue 6); peak under 8 MiB: $(under "${peak[pd]}" 8)"
  row "Text pass, the same run" pd "read/write copy through a 64 KiB buffer" fl2 \
    "(cp copies inside the kernel, with copy_file_range)"
  text_s[$mb]=${med[pd]}
  text_k[$mb]=${peak[pd]}
  check settle
  [[ $(cksum <"$listing") == "$sum" ]] ||
    notes+=("The ${mb} MB listing changed in a text pass; it should not.")

  # The same bytes read as a FILES.BBS: every line of the listing is a line
  # of that format too (entries, "|" continuation lines, indented headings),
  # and nothing in it changes either.
  pargs=("text$mb.lst" /K:N /V:N /F:B)
  pargs_columns=("text$mb.lst" /K:N /V:N)
  # shellcheck disable=SC2046
  interleave settle $(sides) pd_columns
  row "Text pass of the same listing read as FILES.BBS, /F:B /K:N /V:N" pd \
    "the fixed-column text pass of it" pd_columns "$(goal 1.0 pd pd_columns)"
  check settle
  [[ $(cksum <"$listing") == "$sum" ]] ||
    notes+=("The ${mb} MB listing changed in a FILES.BBS text pass; it should not.")

  pargs=("text$mb.lst")
  # shellcheck disable=SC2046
  interleave settle $(sides) fl_twocopies
  check settle
  if ! cmp -s "$listing" "$work/text$mb.bak"; then
    notes+=("The backup of the ${mb} MB listing differs from the listing.")
  fi
  row "Default run (backup, verbose), $label" pd "two cp of the listing" fl_twocopies \
    "peak under 8 MiB: $(under "${peak[pd]}" 8)"
  default_s[$mb]=${med[pd]}
  default_k[$mb]=${peak[pd]}
  rm -f "$work/copy.lst" "$work/copy2.lst" "$work/text$mb.bak"
}

declare -A text_s text_k default_s default_k
if wanted text; then
echo "Text pass ..." >&2
text_case "$small_mb"
text_case "$text_mb"
rm -f "$work/text$text_mb.lst" "$work/text$small_mb.lst"
fi

# ---- listings as operators keep them -----------------------------------------

if wanted operators; then
echo "Listings as operators keep them ..." >&2
# Headings padded when read and short "|" lines dropped make the new listing
# differ from the old long before any entry changes; with no picture entry,
# nothing does.
# The same listing with LF line ends: its lines are written in LF, so that it
# too is never written while nothing changes.
entries=$("$helper" operatorlisting "$work/operator.lst" "$operator_mb" - 0)
sed 's/\r$//' "$work/operator.lst" >"$work/operatorlf.lst"
for kind in operator operatorlf; do
  listing="$work/$kind.lst"
  [[ $kind == operator ]] && ends="CR LF" || ends="LF"
  cp "$listing" "$work/$kind.orig"
  cat "$listing" >/dev/null
  pdir=$work pargs=("$kind.lst" /K:N /V:N)
  floor=(cp "$listing" "$work/copy.lst")
  # shellcheck disable=SC2046
  interleave settle $(sides) fl
  size=$(stat -c %s "$listing")
  row "Text pass, listing as operators keep it, $ends ($(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1e6 }') MB, $(commas "$entries") entries, headings of 31-33 characters, short \"\\|\" lines, no pictures), /K:N /V:N" \
    pd "cp of the listing" fl "$(goal 1.5 pd fl)"
  stamp=$(stat -c '%i %Y.%y' "$listing")
  check settle
  cmp -s "$listing" "$work/$kind.orig" ||
    notes+=("The listing as operators keep it ($ends) changed in a text pass; it should not.")
  [[ $(stat -c '%i %Y.%y' "$listing") == "$stamp" ]] ||
    notes+=("The listing as operators keep it ($ends) was written in a text pass; it should not.")
  rm -f "$listing" "$work/$kind.orig"
done

# The same shape over pictures stored in lower case and named in capitals:
# every picture is found without regard to case. A folder of
# $operator_pictures pictures, and the folder of all $pictures.
pics_lower_few="$work/pics-lower-few"
mkdir -p "$pics_lower_few"
head -n "$operator_pictures" "$work/names.txt" >"$work/names-few.txt"
tr '[:upper:]' '[:lower:]' <"$work/names-few.txt" >"$work/names-few-lower.txt"
"$helper" linklower "$pics" "$pics_lower_few" "$work/names-few.txt"
"$helper" operatorlisting "$work/blindfew.orig" 0 "$work/names-few-lower.txt" \
  "$operator_pictures" >/dev/null
"$helper" operatorlisting "$work/blindall.orig" 0 "$work/names-lower.txt" "$pictures" >/dev/null
restore_blindfew() { restore blindfew; }
restore_blindall() { restore blindall; }

pdir=$work pargs=(blindfew.lst pics-lower-few /K:N /V:N)
floor=("$helper" readheaders "$pics_lower_few" "$work/names-few-lower.txt")
# shellcheck disable=SC2046
tagging_case restore_blindfew blindfew.lst "$operator_pictures" \
  "The case-blind pass over $operator_pictures pictures tagged {tagged} of them." $(sides) fl
row "Probe pass, listing as operators keep it, $(commas "$operator_pictures") pictures named in capitals, stored in lower case, /K:N /V:N" \
  pd "open/read/close of the lower-case files" fl "$(goal 1.4 pd fl)"

pargs=(blindall.lst pics-lower /K:N /V:N)
floor=("$helper" readheaders "$pics_lower" "$work/names-lower.txt")
# shellcheck disable=SC2046
tagging_case restore_blindall blindall.lst "$pictures" \
  "The case-blind pass over $pictures pictures tagged {tagged} of them." $(sides) fl
row "The same, $(commas "$pictures") pictures in one folder" pd \
  "open/read/close of the lower-case files" fl \
  "peak under 8 MiB: $(under "${peak[pd]}" 8); (none for the time)"
rm -f "$work"/blindfew.* "$work"/blindall.*
fi

# ---- probe pass --------------------------------------------------------------

if wanted probe; then
echo "Probe pass ..." >&2
"$helper" piclisting "$work/probe.orig" "$work/names.txt" 1 "$pictures" none
restore_probe() { restore probe; }

pdir=$work pargs=(probe.lst pics /K:N /V:N)
floor=("$helper" readheaders "$pics" "$work/names.txt")
floor2=("$helper" checkedheaders "$pics" "$work/names.txt")
# shellcheck disable=SC2046
tagging_case restore_probe probe.lst "$pictures" \
  "The probe pass tagged {tagged} of $pictures entries; every one should be tagged." \
  $(sides) fl fl2
row "Probe pass, $(commas "$pictures") pictures (GIF, BMP, JPEG), /K:N /V:N" pd \
  "open/read/close of the same files" fl "$(goal 1.3 pd fl)"
row "Probe pass, the same run" pd \
  "open/fstat/read/close: the same with the regular-file check every probe makes" fl2 \
  "(the check alone: $(ratio "${med[fl2]}" "${med[fl]}") the bare floor)"
probe_s=${med[pd]} probe_k=${peak[pd]}

pargs=(probe.lst pics-lower /K:N /V:N)
floor=("$helper" readheaders "$pics_lower" "$work/names-lower.txt")
# shellcheck disable=SC2046
tagging_case restore_probe probe.lst "$pictures" \
  "The case-blind probe pass tagged {tagged} of $pictures entries." $(sides) fl
row "Probe pass, names in capitals, files in lower case (case-blind lookup)" pd \
  "open/read/close of the lower-case files" fl "(none)"

# Today's uploads: camera JPEGs, whose Exif block comes first and puts the
# frame beyond the first block (a second read), and PNGs.
echo "Probe pass over camera JPEGs and PNGs ..." >&2
pnmtopng "$samples/sample.ppm" >"$samples/sample.png" 2>/dev/null
{
  printf '\377\330\377\341\116\042Exif\0\0' # an Exif block of 20000 bytes
  head -c 19994 /dev/zero
  tail -c +21 "$samples/sample.jpg" # the picture after its start and JFIF segment
} >"$samples/camera.jpg"
pics_camera="$work/pics-camera"
mkdir -p "$pics_camera"
"$helper" camerapictures "$pics_camera" "$pictures" "$samples/camera.jpg" "$samples/sample.png" \
  "$work/names-camera.txt"
"$helper" piclisting "$work/camera.orig" "$work/names-camera.txt" 1 "$pictures" none
restore_camera() { restore camera; }
pargs=(camera.lst pics-camera /K:N /V:N)
floor=("$helper" readheaders "$pics_camera" "$work/names-camera.txt")
# shellcheck disable=SC2046
tagging_case restore_camera camera.lst "$pictures" \
  "The camera and PNG pass tagged {tagged} of $pictures entries; every one should be tagged." \
  $(sides) fl
row "Probe pass, $(commas "$pictures") camera JPEGs (Exif first, 20 KB) and PNGs, /K:N /V:N" pd \
  "open/read/close of the bytes each probe reads (JPEG: 2 blocks)" fl "$(goal 1.2 pd fl)"
rm -rf "$pics_camera" "$work"/camera.*

# What an operator would otherwise script: ImageMagick's identify -ping, one
# run over a subset of the same pictures, scaled to the whole set.
head -n "$identify_subset" "$work/names.txt" >"$work/identify-names.txt"
mapfile -t subset <"$work/identify-names.txt"
identify_side() { "$helper" measure -C "$pics" -- /usr/bin/identify -ping "${subset[@]}"; }
interleave settle identify_side
scale=$(awk -v n="$pictures" -v m="$identify_subset" 'BEGIN { print n / m }')
identify_scaled=$(awk -v s="${med[identify_side]}" -v f="$scale" 'BEGIN { print s * f }')
rows+=("| identify -ping over $(commas "$identify_subset") of the pictures, scaled x$scale to $(commas "$pictures") | $(secs "$identify_scaled") | - | $(mib "${peak[identify_side]}") |$([[ -n $picdims_before ]] && echo " - | - | - |") picdims probe pass above | $(secs "$probe_s") | - | $(mib "$probe_k") | $(ratio "$identify_scaled" "$probe_s") | - | identify's time over picdims' |")
fi

# ---- tags ------------------------------------------------------------------

if wanted tags; then
echo "Tags ..." >&2
"$helper" piclisting "$work/tags.orig" "$work/names.txt" 1 "$pictures" old
"$helper" piclisting "$work/defused.orig" "$work/names.txt" 1 "$pictures" defused
restore_tags() {
  restore tags
  restore defused
}

# The defused listing is the floor: the same bytes, no tag to take out.
pd_defused() { "$helper" measure -C "$work" -- "$picdims" defused.lst pics /K:N /V:N; }
pdir=$work pargs=(tags.lst pics /K:N /V:N)
# shellcheck disable=SC2046
interleave restore_tags $(sides) pd_defused
check restore_tags
# The tags that stand free go; 1024x768 inside the text and [1024x768x16M]
# glued to a letter are kept on purpose.
left=$(grep -c '320x200\|\[1x2\]' "$work/tags.lst" || true)
[[ $left == 0 ]] || notes+=("$left lines still hold old tags after the tags case.")
row "Tags: $(commas "$pictures") picture entries, 5 or 6 old tags each, /K:N /V:N" pd \
  "the same listing with the tags defused (x made -)" pd_defused \
  "$(goal 2 pd pd_defused) (issue 5)"

# The same run as a dry run: every entry changes, so the diff shows every
# entry line twice; the listing must be left as it was.
pd_dry() { "$helper" measure -C "$work" -- "$picdims" --dry-run tags.lst pics /K:N /V:N; }
interleave restore_tags pd_dry pd
restore_tags
pd_dry >/dev/null
cmp -s "$work/tags.orig" "$work/tags.lst" ||
  notes+=("The dry run of the tags case changed its listing; it must not.")
row "Dry run of the tags case (a diff of every picture entry shown)" pd_dry \
  "the real run of the tags case" pd "(none)"

# The plain text pass over the same bytes: picture extensions in lower case
# are no pictures, so nothing is probed and nothing scanned.
sed 's/^\(P[0-9]*\)\.\(GIF\|BMP\|JPG\)/\1.txt/' "$work/tags.orig" >"$work/plain.lst"
pd_plain() { "$helper" measure -C "$work" -- "$picdims" plain.lst pics /K:N /V:N; }
interleave settle pd_plain
row "Tags case above" pd "plain text pass of the same bytes (nothing probed)" pd_plain \
  "(the probes of the pictures dominate)"
rm -f "$work"/tags.* "$work"/defused.* "$work"/plain.lst "$work"/probe.*
fi

# ---- dry run against a real run ----------------------------------------------

if wanted dry; then
echo "Dry run ..." >&2
# A text listing of LINES lines with every 100th entry a picture to tag: the
# dry run shows a hunk for each, the real run replaces the listing.
dry_case() {
  local lines=$1 name="dry$1"
  "$helper" textlisting "$work/$name.txt" "$(awk -v l="$lines" 'BEGIN { print l / 15400 }')" >/dev/null
  head -n "$lines" "$work/$name.txt" | awk -v names="$work/names.txt" '
    /^F[0-9]/ && ++entry % 100 == 0 && (getline picture < names) > 0 {
      $0 = picture substr($0, 13)
    }
    { print }' >"$work/$name.orig"
  rm -f "$work/$name.txt"
  restore_dry() { restore "$dry_name"; }
  dry_name=$name
  pd_dry() { "$helper" measure -C "$work" -o "$work/dry.out" -- "$picdims" --dry-run "$dry_name.lst" pics /K:N /V:N; }
  pd_dry_before() { "$helper" measure -C "$work" -o "$work/dry.out" -- "$picdims_before" --dry-run "$dry_name.lst" pics /K:N /V:N; }
  pd_real() { "$helper" measure -C "$work" -- "$picdims" "$dry_name.lst" pics /K:N /V:N; }
  local dry_sides=(pd_dry)
  [[ -n $picdims_before ]] && dry_sides+=(pd_dry_before)
  interleave restore_dry "${dry_sides[@]}" pd_real
  # The dry run's diff, given to patch, makes of the listing what the real run writes.
  restore_dry
  pd_dry >/dev/null
  pd_real >/dev/null
  local hunks
  hunks=$(grep -c '^@@ ' "$work/dry.out" || true)
  cp "$work/$name.orig" "$work/patched.lst"
  if ! patch -s "$work/patched.lst" "$work/dry.out" >/dev/null 2>&1 ||
    ! cmp -s "$work/patched.lst" "$work/$name.lst"; then
    notes+=("patch with the dry run's diff of the $(commas "$lines")-line listing does not give the real run's listing.")
  fi
  local allowed
  allowed=$(awk -v k="${peak[pd_real]}" -v h="$hunks" 'BEGIN { printf "%.1f", (k * 1024 + 64 * h) / 1048576 }')
  row "Dry run, $(commas "$lines")-line text listing, every 100th entry a picture ($(commas "$hunks") hunks; patch gives the real run's listing), /K:N /V:N" \
    pd_dry "the real run of the same listing" pd_real \
    "$(goal 1.5 pd_dry pd_real); peak under the real run's + 64 bytes a hunk ($allowed MiB): $(under "${peak[pd_dry]}" "$allowed")"
  rm -f "$work/$name".* "$work/patched.lst" "$work/dry.out"
}
dry_case 100000
dry_case 1000000
fi

# ---- long records and long lines -----------------------------------------------

if wanted long; then
echo "Long records ..." >&2
# One entry of 100,000 continuation lines, under a picture entry (tagged by
# the run) and under a text entry (nothing to change).
first_picture=$(head -n 1 "$work/names.txt")
long_record() {
  printf '%-12s   12345  01-02-95  %s\r\n' "$1" "the first of many lines"
  awk -v lines="${2:-100000}" 'BEGIN { for (i = 0; i < lines; i++) printf "                               | line %d of a long record\r\n", i }'
}
long_record "$first_picture" >"$work/recpic.orig"
long_record "F0000001.ZIP" >"$work/rectext.orig"
restore_records() {
  restore recpic
  restore rectext
}
pd_recpic() { "$helper" measure -C "$work" -- "$picdims" recpic.lst pics /K:N /V:N; }
pd_recpic_before() { "$helper" measure -C "$work" -- "$picdims_before" recpic.lst pics /K:N /V:N; }
pd_rectext() { "$helper" measure -C "$work" -- "$picdims" rectext.lst pics /K:N /V:N; }
# record_case CASE FLOOR_LABEL: the listing of the record under the picture
# entry against the one under the text entry, in interleaved rounds.
record_case() {
  local sides=(pd_recpic)
  [[ -n $picdims_before ]] && sides+=(pd_recpic_before)
  interleave restore_records "${sides[@]}" pd_rectext
  row "$1" pd_recpic "$2" pd_rectext "$(goal 2 pd_recpic pd_rectext)"
  rm -f "$work"/recpic.* "$work"/rectext.*
}
record_case "A record of 100,000 continuation lines under a picture entry (tagged), /K:N /V:N" \
  "the same record under a text entry"
# What writing the listing of the tagged record anew costs at the least: a
# copy of it, flushed to disk as a replaced listing is, beside both records.
long_record "$first_picture" >"$work/recpic.orig"
long_record "F0000001.ZIP" >"$work/rectext.orig"
restore_records_and_copy() {
  rm -f "$work/copy.lst"
  restore_records
}
floor=(dd if="$work/recpic.orig" of="$work/copy.lst" bs=64k conv=fsync status=none)
rec_sides=(pd_recpic)
[[ -n $picdims_before ]] && rec_sides+=(pd_recpic_before)
interleave restore_records_and_copy "${rec_sides[@]}" pd_rectext fl
row "The same record under a picture entry" pd_recpic \
  "a copy of its listing flushed to disk (dd conv=fsync)" fl "(none)"
row "A copy of that listing flushed to disk (dd conv=fsync)" fl \
  "the same record under a text entry (read, nothing written)" pd_rectext "(none)"
rm -f "$work"/recpic.* "$work"/rectext.* "$work/copy.lst"

# The same two records, each listing ending in one more picture entry that the
# run tags, so that both listings are written anew and made safe on disk: the
# two sides then differ only in the work on the long record.
second_picture=$(sed -n 2p "$work/names.txt")
closing_entry() { printf '%-12s   12345  01-02-95  %s\r\n' "$second_picture" "a picture after the record"; }
{ long_record "$first_picture"; closing_entry; } >"$work/recpic.orig"
{ long_record "F0000001.ZIP"; closing_entry; } >"$work/rectext.orig"
record_case "The same record under a picture entry, the listing ending in a picture entry that is tagged too (both listings rewritten), /K:N /V:N" \
  "the same record under a text entry, the same closing entry"

# memory_case NAME LINES CASE: the run over NAME.orig, a listing of one
# record of LINES lines that the run tags, beside cp of it, and its peak
# against the memory goal; CASE is the row's text, %s standing for its size.
pd_mem() { "$helper" measure -C "$work" -- "$picdims" "$mem_name.lst" pics /K:N /V:N; }
pd_mem_before() { "$helper" measure -C "$work" -- "$picdims_before" "$mem_name.lst" pics /K:N /V:N; }
restore_mem() { restore "$mem_name"; }
memory_case() {
  mem_name=$1
  local lines=$2 bytes sides=(pd_mem)
  [[ -n $picdims_before ]] && sides+=(pd_mem_before)
  floor=(cp "$work/$mem_name.orig" "$work/copy.lst")
  interleave restore_mem "${sides[@]}" fl
  bytes=$(stat -c %s "$work/$mem_name.orig")
  # shellcheck disable=SC2059
  row "$(printf "$3" "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')")" \
    pd_mem "cp of the listing" fl \
    "peak under 2 x the record's bytes + 16 bytes a line + 2.1 MiB: $(under "${peak[pd_mem]}" "$(awk -v b="$bytes" -v n="$lines" 'BEGIN { print (2 * b + 16 * n) / 1048576 + 2.1 }')")"
  rm -f "$work/$mem_name".*
}

# A record of 400,000 continuation lines under a picture entry.
long_record "$first_picture" 400000 >"$work/recbig.orig"
memory_case recbig 400001 "A record of 400,000 continuation lines (%s MB) under a picture entry (tagged), /K:N /V:N"

# A picture entry line of 8 MB with a tag every 100 bytes, all of them old.
awk -v name="$first_picture" 'BEGIN {
  printf "%-12s   12345  01-02-95  ", name
  for (i = 0; i < 80000; i++) printf "a long description (%dx%d) ......................................................................", i % 900 + 1, i % 700 + 1
  printf "\r\n"
}' >"$work/longline.orig"
memory_case longline 1 "A tagged picture line of %s MB (80,000 old tags), /K:N /V:N"
fi

# ---- many listings -------------------------------------------------------

if wanted listings; then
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

pdir=$board pargs=(@inputs.lst /K:N /V:N)
floor=("$helper" copyeach "$board" "$board/inputs.lst" "$board/pictures.txt")
# shellcheck disable=SC2046
interleave restore_board $(sides) fl
check restore_board
changed=$(cmp -s "$board/orig/dir0001.lst" "$board/dir0001.lst" && echo no || echo yes)
[[ $changed == yes ]] || notes+=("The many-listings run left its first listing unchanged.")
label="$(commas "$listings") listings of $listing_entries entries ($listing_pictures pictures each), one input list"
row "Many listings, $label, first run (tags placed, listings replaced)" pd \
  "copy of each listing to a work file and the picture headers read" fl "(none)"
# The listings as a run leaves them (the check above): nothing to change.
# shellcheck disable=SC2046
interleave settle $(sides) fl
row "Many listings, second run (nothing to change)" pd "the same floor" fl "(none)"
# The first run again as an operator runs it by default: a backup of each
# listing made beside it.
restore_board_backups() {
  rm -f "$board"/dir*.bak
  restore_board
}
pargs=(@inputs.lst /V:N)
# shellcheck disable=SC2046
interleave restore_board_backups $(sides) fl
row "Many listings, first run, a backup of each listing made, /V:N" pd "the same floor" fl "(none)"
# The listings and backups as that run leaves them: nothing to change, and a
# backup standing beside each listing, as on every night after the first.
# shellcheck disable=SC2046
interleave settle $(sides) fl
row "Many listings, second run, a backup standing beside each listing, /V:N" pd "the same floor" fl "(none)"
fi

# ---- the table ---------------------------------------------------------------

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
fs=$(df -PT "$work" | awk 'NR == 2 { print $2 }')

echo
echo "Machine: $(nproc) CPUs ($cpu), $memory memory, Linux $(uname -r), areas on $fs;"
echo "$(c++ --version | head -n 1); $reps interleaved rounds, median and fastest shown, page cache warm."
echo
if [[ -n $picdims_before ]]; then
  echo "| Case | picdims median | fastest | peak | before ($BENCH_BEFORE) median | fastest | peak | Floor | floor median | fastest | floor peak | ratio of medians | ratio of fastest | goal |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
else
  echo "| Case | picdims median | fastest | peak | Floor | floor median | fastest | floor peak | ratio of medians | ratio of fastest | goal |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
fi
printf '%s\n' "${rows[@]}"
echo
growth() {
  awk -v small="$1" -v large="$2" -v ks="$3" -v kl="$4" -v ms="$small_mb" -v ml="$text_mb" \
    'BEGIN { printf "%.3f s at %d MB, %.3f s at %d MB: %.1f times the time for %.0f times the size; peak %.1f MiB and %.1f MiB",
             small, ms, large, ml, (small > 0 ? large / small : 0), ml / ms, ks / 1024, kl / 1024 }'
}
if wanted text; then
echo "Growth (medians), text pass /K:N: $(growth "${text_s[$small_mb]}" "${text_s[$text_mb]}" "${text_k[$small_mb]}" "${text_k[$text_mb]}")."
echo "Growth (medians), default run: $(growth "${default_s[$small_mb]}" "${default_s[$text_mb]}" "${default_k[$small_mb]}" "${default_k[$text_mb]}")."
echo
fi
# With and without the threads that probe ahead, in the program's own record
# loop: the same listing, the same folders; 0, 2 and 4 workers and the count a
# run takes here, then confined to two cores (workers 0 and the count a run
# takes there), where the threads must not make it slower.
if wanted workers; then
TMPDIR="$work" "$build/bench/listing_bench" "$operator_pictures" 0 2 4 auto
if command -v taskset >/dev/null 2>&1 && (($(nproc) >= 2)); then
  two=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | head -n 2 | paste -sd,)
  echo
  TMPDIR="$work" taskset -c "$two" "$build/bench/listing_bench" "$operator_pictures" 0 auto
fi
fi
if [[ ${#notes[@]} -gt 0 || ${#failures[@]} -gt 0 ]]; then
  echo
  for note in "${notes[@]}" "${failures[@]}"; do
    echo "- $note"
  done
fi
