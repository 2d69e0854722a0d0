#!/usr/bin/env bash
# Installs everything spectrova needs on a Debian 12 or 13 machine: the
# toolchain and native libraries from Debian, and a Python 3.13 virtual
# environment (.venv) filled from PyPI. Run as root; running it again only
# checks that everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git
  libopencv-dev libopencv-contrib-dev
  libceres-dev libeigen3-dev libhwy-dev
  libopencolorio-dev
  libgtest-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

# A Python 3.13 that can make a virtual environment and build extensions
# against its headers.
usable_python() {
  [ -x "$1" ] && "$1" -c '
import ensurepip, os, sysconfig
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
' 2>/dev/null
}

find_python() {
  local candidate
  # Debian's, then pyenv's (found through pyenv, PYENV_ROOT or its default root).
  for candidate in /usr/bin/python3.13 \
                   "$(pyenv root 2>/dev/null || echo /nonexistent)"/versions/3.13*/bin/python3.13 \
                   "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13*/bin/python3.13 \
                   "$(command -v python3.13 || true)"; do
    if usable_python "$candidate"; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

python=$(find_python || true)
if [ -z "$python" ]; then
  # Debian's own Python 3.13 (Debian 13) with its venv module and headers.
  missing+=(python3.13 python3.13-venv python3.13-dev)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
python=${python:-$(find_python)}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
  rm -rf .venv
  "$python" -m venv .venv
fi
.venv/bin/python -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
