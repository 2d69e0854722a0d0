// Patch samples on the 8-bit lattice (every channel k/255, k = 0 ... 255) as a
// sparse three-dimensional histogram of integer levels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace spectrova::detail {

struct LatticeHistogram {
  // The channel at each key position: the channel of widest spread first.
  std::array<int, 3> channels{0, 1, 2};
  // Lowest level and spread (highest minus lowest level) at each key position.
  std::array<int, 3> low{0, 0, 0};
  std::array<int, 3> extent{0, 0, 0};
  // The distinct samples in ascending order of their keys, the levels above
  // `low` packed as position 0 << 16 | position 1 << 8 | position 2, with the
  // number of samples of each.
  std::vector<std::uint32_t> keys;
  std::vector<double> counts;

  // Level above `low` of distinct sample u at key position p.
  int level(std::size_t u, int p) const { return static_cast<int>(keys[u] >> (16 - 8 * p) & 0xff); }
};

// False when a channel of some sample is not a level k written as k / 255.0 or
// as k * (1.0 / 255.0), the two ways 8-bit data reach [0, 1].
bool lattice_histogram(const std::vector<cv::Vec3d>& samples, LatticeHistogram& histogram);

// Whether every channel of every sample is such a level.
bool on_lattice(const std::vector<cv::Vec3d>& samples);

}  // namespace spectrova::detail
