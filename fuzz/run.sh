#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UBSan, then runs each
# for a bounded time (default 60 s each, or the first argument) starting from
# the checked-in seeds. New inputs go to build/fuzz/corpus/<target>; a crash
# leaves its input in build/fuzz/ and stops the script. clang and its runtimes
# come from scripts/setup.sh --fuzz.
#   fuzz/run.sh 600                            # ten minutes per target, all five
#   fuzz/run.sh 60 calibration_file statistics # only these targets
set -euo pipefail
cd "$(dirname "$0")/.."
all_targets=(calibration_file statistics detect patch_refinement lut)
seconds=${1:-60}
if [ $# -gt 0 ]; then shift; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi

if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh [SECONDS [TARGET...]]" >&2
  exit 2
fi
known_target() {
  local known
  for known in "${all_targets[@]}"; do
    if [ "$known" = "$1" ]; then return 0; fi
  done
  return 1
}
for target in "${targets[@]}"; do
  if ! known_target "$target"; then
    echo "fuzz/run.sh: no fuzz target '$target' (there are: ${all_targets[*]})" >&2
    exit 2
  fi
done

scripts/setup.sh --fuzz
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
