#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UBSan, then runs each
# for a bounded time (default 60 s each, or the first argument) starting from
# the checked-in seeds. New inputs go to build/fuzz/corpus/<target>; a crash
# leaves its input in build/fuzz/ and stops the script.
#   fuzz/run.sh 600            # ten minutes per target
#   fuzz/run.sh 60 statistics  # one target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("${@:-calibration_file statistics detect lut}")
targets=(${targets[*]})

if ! command -v clang++ >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang \
    "libclang-rt-$(clang --version 2>/dev/null | sed -n 's/.*version \([0-9]*\).*/\1/p' || echo 14)-dev"
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSPECTROVA_BUILD_FUZZERS=ON -DSPECTROVA_SANITIZE=ON \
  -DSPECTROVA_BUILD_TESTS=OFF -DSPECTROVA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
for target in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$target"
  echo "== $target: ${seconds}s"
  # OpenCV's chart detector scales images up to 1000 pixels on their shorter
  # side, so a 1 x 96 input briefly takes about 2.2 GB: allow 6 GB.
  (cd build/fuzz && "./fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
     -rss_limit_mb=6144 \
     "corpus/$target" "../../fuzz/corpus/$target")
done
