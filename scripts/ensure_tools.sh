# Installs the build tools that are missing, with apt-get, when that is possible.
# Sourced by the build scripts; takes the Debian package names to check as
# "command-or-file:package" pairs.
ensure_tools() {
  local missing=() pair probe package
  for pair in "$@"; do
    probe=${pair%%:*}
    package=${pair#*:}
    if [[ $probe == /* ]]; then
      [[ -e $probe ]] || missing+=("$package")
    else
      command -v "$probe" >/dev/null 2>&1 || missing+=("$package")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  install_packages "${missing[@]}"
}

# Installs the Debian packages named, with apt-get, through sudo when not root.
install_packages() {
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "picdims: please install: $*" >&2
      return 1
    fi
  fi
  echo "Installing $* ..."
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null >/dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$@" </dev/null >/dev/null
}

BUILD_TOOLS=(cmake:cmake g++:g++ make:make)
TEST_TOOLS=("${BUILD_TOOLS[@]}" /usr/include/gtest/gtest.h:libgtest-dev)
FUZZ_TOOLS=("${BUILD_TOOLS[@]}" clang++:clang)
