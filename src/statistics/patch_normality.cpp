#include "statistics/patch_normality.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "spectrova/statistics.hpp"
#include "statistics/lattice_histogram.hpp"

namespace spectrova {

namespace {

// SplitMix64's output function: consecutive inputs give independent-looking
// 64-bit words, the same on every platform and standard library.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One stream per seed and sample count.
std::uint64_t stream_key(std::int64_t seed, std::size_t count) {
  return mix(mix(static_cast<std::uint64_t>(seed)) ^ static_cast<std::uint64_t>(count));
}

// Word 3j + c of the stream moves channel c of sample j, so that a sample's
// jitter does not depend on the others nor on which of them are tested.
cv::Vec3d jittered(const cv::Vec3d& x, std::uint64_t key, std::size_t j) {
  cv::Vec3d moved = x;
  for (int c = 0; c < 3; ++c) {
    // u in [0, 1) from the word's top 53 bits.
    const std::uint64_t word = key + 3 * j + static_cast<std::uint64_t>(c);
    const double u = static_cast<double>(mix(word) >> 11) * 0x1.0p-53;
    moved[c] += (u - 0.5) / 255.0;
  }
  return moved;
}

// Whether some sample lies within one quantisation step of lower or upper in
// some channel: the next level out would not have been kept.
bool reaches_a_bound(const std::vector<cv::Vec3d>& samples, double step, double lower,
                     double upper) {
  // A hair under a step, so that the level next to a bound that is itself a
  // level (0 or 1) is not taken for it.
  const double near = 0.999 * step;
  for (const cv::Vec3d& x : samples) {
    for (int c = 0; c < 3; ++c) {
      if (x[c] - lower < near || upper - x[c] < near) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<cv::Vec3d> dequantise_samples(const std::vector<cv::Vec3d>& samples,
                                          std::int64_t seed) {
  if (!detail::on_lattice(samples)) return samples;
  const std::uint64_t key = stream_key(seed, samples.size());
  std::vector<cv::Vec3d> moved(samples.size());
  for (std::size_t j = 0; j < samples.size(); ++j) moved[j] = jittered(samples[j], key, j);
  return moved;
}

NormalityTestResults detail::patch_normality(const std::vector<cv::Vec3d>& samples,
                                             std::int64_t seed, double alpha, double lower,
                                             double upper, std::size_t subsample) {
  const bool eight_bit = detail::on_lattice(samples);
  const std::uint64_t key = stream_key(seed, samples.size());
  // The first `subsample` places of a seeded Fisher-Yates shuffle of the
  // sample indices: a draw without replacement, in the order drawn.
  std::vector<std::size_t> order(samples.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t count = std::min(subsample, samples.size());
  const std::uint64_t draws = mix(key ^ 0xD1B54A32D192ED03ull);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t left = samples.size() - i;
    std::swap(order[i], order[i + static_cast<std::size_t>(mix(draws + i) % left)]);
  }
  std::vector<cv::Vec3d> tested(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t j = order[i];
    tested[i] = eight_bit ? jittered(samples[j], key, j) : samples[j];
  }
  NormalityTestResults result = test_normality(tested, alpha);
  if (reaches_a_bound(samples, eight_bit ? 1.0 / 255.0 : 1.0 / 65535.0, lower, upper)) {
    result.overall_passes = false;
  }
  return result;
}

NormalityTestResults test_patch_normality(const std::vector<cv::Vec3d>& samples, std::int64_t seed,
                                          double alpha, double lower, double upper) {
  return detail::patch_normality(samples, seed, alpha, lower, upper, kPatchNormalitySamples);
}

}  // namespace spectrova
