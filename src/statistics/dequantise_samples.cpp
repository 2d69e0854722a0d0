#include "spectrova/statistics.hpp"

#include <cstdint>
#include <vector>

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

}  // namespace

std::vector<cv::Vec3d> dequantise_samples(const std::vector<cv::Vec3d>& samples,
                                          std::int64_t seed) {
  if (!detail::on_lattice(samples)) return samples;
  // One stream per seed and sample count; word 3j + c of it moves channel c
  // of sample j, so a sample's jitter does not depend on the others.
  const std::uint64_t key =
      mix(mix(static_cast<std::uint64_t>(seed)) ^ static_cast<std::uint64_t>(samples.size()));
  std::vector<cv::Vec3d> moved(samples);
  for (std::size_t j = 0; j < moved.size(); ++j) {
    for (int c = 0; c < 3; ++c) {
      // u in [0, 1) from the word's top 53 bits.
      const std::uint64_t word = key + 3 * j + static_cast<std::uint64_t>(c);
      const double u = static_cast<double>(mix(word) >> 11) * 0x1.0p-53;
      moved[j][c] += (u - 0.5) / 255.0;
    }
  }
  return moved;
}

}  // namespace spectrova
