#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it: it holds the
# program and its manual page, carries the version the program shows, and
# installs with dpkg into a scratch root, where the program runs.
# Usage: check_debian_package.sh BUILD-FOLDER SOURCE-FOLDER
set -euo pipefail
build=$1
source=$2
for tool in cpack dpkg-deb dpkg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: no $tool on this machine"
    exit 77
  fi
done

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; }
packages=("$scratch"/out/*.deb)
[[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || fail "not one package: ${packages[*]}"
deb=${packages[0]}

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/picdims ./usr/share/man/man1/picdims.1.gz; do
  grep -q " $file\$" <<<"$contents" || fail "$file not in the package:"$'\n'"$contents"
done
[[ $(dpkg-deb -f "$deb" Package) == picdims ]] || fail "package name"
# The C library, in the least version the program's symbols ask for where
# dpkg-shlibdeps can tell (a build with sanitizers needs their libraries too).
depends=$(dpkg-deb -f "$deb" Depends)
if command -v dpkg-shlibdeps >/dev/null 2>&1; then
  [[ $depends =~ (^|, )libc6\ \(\>=\ 2\.[0-9]+\)(,|$) ]] || fail "depends on: $depends"
else
  [[ $depends == libc6 ]] || fail "depends on: $depends"
fi
version=$(dpkg-deb -f "$deb" Version)
title=$("$build/picdims" --version | tr -d '\r' | sed -n 2p)
[[ $title == "PICDIMS v$version - "* ]] || fail "version $version is not the program's: $title"

# Installed into a root of its own, with a dpkg database of its own.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i "$deb" \
  >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }
dpkg --root="$root" -s picdims | grep -q '^Status: install ok installed$' ||
  fail "not installed in the scratch root"
gzip -dc "$root/usr/share/man/man1/picdims.1.gz" | cmp -s - "$source/doc/picdims.1" ||
  fail "manual page"
[[ $("$root/usr/bin/picdims" --version) == $("$build/picdims" --version) ]] ||
  fail "the installed program does not run as the built one"
echo "package $(basename "$deb") checked"
