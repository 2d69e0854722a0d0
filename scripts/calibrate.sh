#!/usr/bin/env bash
# Sets up the machine, builds spectrova and calibrates a camera from the chart
# photograph under tests/data: detects the chart, fits, saves the calibration to
# out/calibration.yml, and prints the solver's report, the fitted parameters and
# the patch-by-patch values.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-native.sh
mkdir -p out
build/native/examples/calibrate_photo tests/data/photos/chart-hand-held.jpg out/calibration.yml
