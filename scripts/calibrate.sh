#!/usr/bin/env bash
# Sets up the machine, builds spectrova and runs a calibration, printing the
# fitted parameters and the solver's report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-native.sh
mkdir -p out
build/native/examples/fit_synthetic out/calibration.yml
