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
  libceres-dev libeigen3-dev
  libopencolorio-dev
  libgtest-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

find_python() {
  local candidate
  for candidate in /usr/bin/python3.13 \
                   "$(pyenv root 2>/dev/null || echo /nonexistent)"/versions/3.13*/bin/python3.13; do
    if [ -x "$candidate" ] && "$candidate" -c 'import venv' 2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

python=$(find_python || true)
if [ -z "$python" ]; then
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
