#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: the C++ tests through
# ctest (plain and under the sanitizers) and the Python tests through pytest
# against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-native.sh
# Test executables run side by side, one per core.
jobs=$(nproc)
ctest --test-dir build/native --output-on-failure --parallel "$jobs"
# The sanitized builds are optimised at -O1, as the sanitizers advise, with
# line tables only (-g1): their reports still name every file and line, and
# compiling takes about 40% less time than at -O2 -g.
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
# The same C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build/sanitize -G Ninja "${sanitized[@]}" -DSPECTROVA_WERROR=ON \
  -DSPECTROVA_SANITIZE=ON -DSPECTROVA_BUILD_EXAMPLES=OFF
cmake --build build/sanitize
ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"
# The concurrency tests under ThreadSanitizer (fitting, exporting from a Solver
# being replaced, the statistics battery; the chart
# detector is OpenCV's and not instrumented).
cmake -S . -B build/tsan -G Ninja "${sanitized[@]}" -DSPECTROVA_WERROR=ON \
  -DSPECTROVA_THREAD_SANITIZE=ON -DSPECTROVA_BUILD_EXAMPLES=OFF
cmake --build build/tsan --target test_concurrency_threads
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/native/concurrency/test_concurrency_threads \
  --gtest_filter='Threads.ConcurrentFitsAndExports*:Threads.ConcurrentPatchVerdicts*'
# The module is built in the native build's folder, with the same options:
# the library's objects are already there, so only the bindings compile.
.venv/bin/python -m pip install --quiet --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/native -Ccmake.define.SPECTROVA_WERROR=ON \
  -Ccmake.define.SPECTROVA_BUILD_TESTS=ON -Ccmake.define.SPECTROVA_BUILD_EXAMPLES=ON .
.venv/bin/python -m pytest -q
