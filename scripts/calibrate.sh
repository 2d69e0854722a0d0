#!/usr/bin/env bash
# Sets up the machine, installs spectrova into .venv and calibrates a camera from
# the chart photograph under tests/data: detects the chart, fits, and writes the
# calibration, a .cube LUT and a report picture to out/, printing the
# patch-by-patch table and its CIEDE2000 summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python -m pip install --quiet --disable-pip-version-check --no-build-isolation .
mkdir -p out
.venv/bin/spectrova calibrate tests/data/photos/chart-hand-held.jpg \
  -o out/calibration.yml --cube out/calibration.cube --report out/report.png
