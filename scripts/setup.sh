#!/usr/bin/env bash
# Installs everything spectrova needs on a Debian 12 or 13 machine: the
# toolchain and native libraries from Debian, and a virtual environment (.venv)
# of the Python version that pyproject.toml requires, filled from PyPI. Run as
# root; running it again only checks that everything is there.
#   scripts/setup.sh          # build, test and use
#   scripts/setup.sh --fuzz   # the same, and clang with its runtimes for fuzz/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz=false
for argument in "$@"; do
  case "$argument" in
    --fuzz) fuzz=true ;;
    *) echo "usage: scripts/setup.sh [--fuzz]" >&2; exit 2 ;;
  esac
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

lists_updated=false
install_packages() {
  echo "setup: installing $*"
  if ! $lists_updated; then
    apt-get update -qq
    lists_updated=true
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# The one place the Python version is pinned: requires-python = "==X.Y.*".
python_version=$(sed -n 's/^requires-python *= *"==\([0-9]*\.[0-9]*\)\.\*"$/\1/p' pyproject.toml)
if [ -z "$python_version" ]; then
  echo 'setup: pyproject.toml must pin requires-python = "==X.Y.*"' >&2
  exit 1
fi

packages=(
  g++ cmake ninja-build pkg-config git
  libopencv-dev libopencv-contrib-dev
  libceres-dev libeigen3-dev libhwy-dev zlib1g-dev
  libopencolorio-dev opencolorio-tools
  openimageio-tools
  liblcms2-dev liblcms2-utils
  libopenimageio-dev libtiff-dev
  libgtest-dev
  # Tests read the written pictures back with exiftool, and tag inputs with
  # the ICC profiles of colord and Ghostscript.
  libimage-exiftool-perl colord-data libgs-common
  # Raw calibrations are checked inside the programs photographers use: the
  # DCP and ICC profiles in RawTherapee and darktable, the .ti3 measurements
  # by ArgyllCMS's colprof.
  rawtherapee darktable argyll
)

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done

# A Python of that version that can make a virtual environment and build
# extensions against its headers.
usable_python() {
  [ -x "$1" ] && "$1" -c '
import ensurepip, os, sys, sysconfig
assert "%d.%d" % sys.version_info[:2] == sys.argv[1]
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
' "$python_version" 2>/dev/null
}

find_python() {
  local candidate
  # Debian's, then pyenv's (found through pyenv, PYENV_ROOT or its default root).
  for candidate in "/usr/bin/python$python_version" \
                   "$(pyenv root 2>/dev/null || echo /nonexistent)/versions/$python_version"*"/bin/python$python_version" \
                   "${PYENV_ROOT:-$HOME/.pyenv}/versions/$python_version"*"/bin/python$python_version" \
                   "$(command -v "python$python_version" || true)"; do
    if usable_python "$candidate"; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

python=$(find_python || true)
if [ -z "$python" ]; then
  # Debian's own Python of that version, with its venv module and headers.
  missing+=("python$python_version" "python$python_version-venv" "python$python_version-dev")
fi

if [ ${#missing[@]} -gt 0 ]; then
  install_packages "${missing[@]}"
fi
python=${python:-$(find_python)}

if $fuzz; then
  # libFuzzer and the sanitizer runtimes come with the compiler-rt of clang's
  # own major version, which only the installed clang can tell.
  installed clang || install_packages clang
  clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  if [ -z "$clang_major" ]; then
    echo "setup: cannot tell the version of $(command -v clang)" >&2
    exit 1
  fi
  installed "libclang-rt-$clang_major-dev" || install_packages "libclang-rt-$clang_major-dev"
fi

if ! usable_python .venv/bin/python; then
  rm -rf .venv
  "$python" -m venv .venv
fi
.venv/bin/python -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
