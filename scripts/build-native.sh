#!/usr/bin/env bash
# Configures and builds the native library, its tests and examples in build/native.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPECTROVA_WERROR=ON "$@"
cmake --build build/native
