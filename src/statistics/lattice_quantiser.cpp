/*
 * Rounds samples off the 8-bit lattice onto a coarser per-channel lattice of at most 256 levels.
 * quantise_samples first screens out samples already on the lattice or with few distinct values,
 * using more_distinct_than. It then scans bounds and finiteness, picks each channel's step and
 * stores every sample both as its lattice point and as level k / 255.
 */
#include "statistics/lattice_quantiser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "statistics/lattice_histogram.hpp"

namespace spectrova::detail {

namespace {

using Bits = std::array<std::uint64_t, 3>;

// Mixes the three 64-bit words of a sample's raw bits; keys compare bitwise, so 0.0 and -0.0 count
// as distinct values.
struct BitsHash {
  std::size_t operator()(const Bits& b) const {
    std::uint64_t h = b[0] * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ b[1]) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 32) ^ b[2]) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// Whether the samples hold more than `limit` distinct values; stops counting there.
bool more_distinct_than(const std::vector<cv::Vec3d>& samples, std::size_t limit) {
  // No more than limit samples cannot hold more than limit distinct values, so the set is never
  // built.
  if (samples.size() <= limit) return false;
  std::unordered_set<Bits, BitsHash> seen;
  seen.reserve(2 * limit);
  for (const cv::Vec3d& x : samples) {
    Bits bits;
    std::memcpy(bits.data(), x.val, sizeof(Bits));
    seen.insert(bits);
    if (seen.size() > limit) return true;
  }
  return false;
}

}  // namespace

std::optional<QuantisedSamples> quantise_samples(const std::vector<cv::Vec3d>& samples,
                                                 const cv::Matx33d& covariance) {
  if (on_lattice(samples) || !more_distinct_than(samples, kExactDistinct)) return std::nullopt;

  cv::Vec3d low = samples.front();
  cv::Vec3d high = samples.front();
  for (const cv::Vec3d& x : samples) {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(x[c])) return std::nullopt;
      low[c] = std::min(low[c], x[c]);
      high[c] = std::max(high[c], x[c]);
    }
  }
  QuantisedSamples q;
  q.low = low;
  for (int c = 0; c < 3; ++c) {
    const double deviation = std::sqrt(covariance(c, c));
    if (!std::isfinite(deviation)) return std::nullopt;
    // Example: sd 0.08 and range 0.5 give max(0.01, 0.00196) = 0.01, so levels 0 ... 50. Range 5.1
    // gives max(0.01, 0.02) = 0.02, exactly 255 steps above low.
    const double range = high[c] - low[c];
    // A channel of one value needs one level, whatever the step.
    q.step[c] = range > 0.0 ? std::max(deviation / kStepsPerDeviation, range / 255.0) : 1.0;
  }
  q.points.resize(samples.size());
  q.levels.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // Within 0 ... 255, even where range / step rounds up past 255.
      const double k = std::min(std::nearbyint((samples[i][c] - low[c]) / q.step[c]), 255.0);
      q.points[i][c] = low[c] + k * q.step[c];
      q.levels[i][c] = k / 255.0;
    }
  }
  return q;
}

}  // namespace spectrova::detail
