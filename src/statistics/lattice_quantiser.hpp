// Samples off the 8-bit lattice (16-bit data, k / 65535, are nearly all
// distinct) rounded onto a lattice fine against their spread, so that the
// Henze-Zirkler pair sum can take the exact lattice methods instead of a sum
// over all pairs of distinct samples.
//
// The lattice has in channel c the step s_c = max(sd_c / 8, range_c / 255),
// sd_c the square root of the covariance's diagonal, from the lowest sample
// up: at most 256 levels, so that the lattice methods of 8-bit data serve
// it unchanged. Every sample moves to its nearest lattice point, by at most
// s_c / 2 in channel c (at most sd_c / 16 unless the channel's range exceeds
// 32 sd_c). The Henze-Zirkler statistic is then computed exactly (to rounding)
// for the moved samples, pair term and sample term alike: the error is that of
// moving each sample by at most half a step, no other.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace spectrova::detail {

struct QuantisedSamples {
  // Each sample at its lattice point.
  std::vector<cv::Vec3d> points;
  // The same lattice points as the levels of 8-bit samples, k / 255.0 with k
  // in 0 ... 255 counted from the lowest sample: point = low + k * step.
  std::vector<cv::Vec3d> levels;
  cv::Vec3d low;
  cv::Vec3d step;
};

// The samples rounded onto the lattice above, or nothing when they are better
// summed exactly: when they lie on the 8-bit lattice already, have at most
// kExactDistinct distinct values, or hold a value or a variance that is not a
// finite number.
std::optional<QuantisedSamples> quantise_samples(const std::vector<cv::Vec3d>& samples,
                                                 const cv::Matx33d& covariance);

// Above this many distinct samples off the 8-bit lattice, the pair sum over
// their pairs (about 5 ns a pair) would cost more than the lattice methods.
constexpr std::size_t kExactDistinct = 3000;

// Lattice steps per standard deviation of a channel.
constexpr double kStepsPerDeviation = 8.0;

}  // namespace spectrova::detail
