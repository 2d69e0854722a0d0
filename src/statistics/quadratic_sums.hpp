// The two sums of the normality battery that run over all ordered pairs of
// samples: the double sum of Mardia's skewness and the pair term of the
// Henze-Zirkler statistic.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "statistics/lattice_histogram.hpp"

namespace spectrova::detail {

// T = sum_i sum_j (d_i' Q d_j)^3 with d_i = x_i - mean.
double skewness_double_sum(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                           const cv::Matx33d& q);

// How gaussian_pair_sum evaluates the sum; each gives the same value to rounding.
enum class PairSumMethod {
  kAutomatic,     // the one expected to be fastest for the samples at hand
  kGrouped,       // pairs of distinct samples, one exp per pair
  kOffsetCounts,  // 8-bit samples: pairs of distinct samples counted per integer offset
  kCorrelation,   // 8-bit samples: the same counts by FFT, cluster by cluster of the histogram
};

// G = sum_j sum_k exp(-c (x_j - x_k)' Q (x_j - x_k)), the n terms j = k included.
// The 8-bit methods fall back to kGrouped for samples off the lattice k/255.
double gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q, double c,
                         PairSumMethod method = PairSumMethod::kAutomatic);

// The same G of 8-bit samples from their histogram h (lattice_histogram), for a
// caller that has built it already; kGrouped runs over the histogram's levels.
double lattice_pair_sum(const LatticeHistogram& h, const cv::Matx33d& q, double c,
                        PairSumMethod method = PairSumMethod::kAutomatic);

}  // namespace spectrova::detail
