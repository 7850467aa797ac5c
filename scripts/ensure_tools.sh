# Installs the build tools that are missing, with apt-get, when that is possible.
# Sourced by the build scripts; the tools to check are given as
# "command-or-file:package" pairs, the package being Debian's.

# Prints the packages of the pairs whose command or file is missing, one a line.
missing_packages() {
  local pair probe package
  for pair in "$@"; do
    probe=${pair%%:*}
    package=${pair#*:}
    if [[ $probe == /* ]]; then
      [[ -e $probe ]] || echo "$package"
    else
      command -v "$probe" >/dev/null 2>&1 || echo "$package"
    fi
  done
}

ensure_tools() {
  local missing=()
  mapfile -t missing < <(missing_packages "$@")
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
TEST_TOOLS=("${BUILD_TOOLS[@]}" /usr/include/gtest/gtest.h:libgtest-dev strace:strace diff:diffutils
  patch:patch python3:python3)
