// The two quadratic sums of the normality battery term by term, n^2 terms
// each: the reference against which the library's fast sums are tested and timed.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace spectrova::testing {

// T = sum_i sum_j (d_i' Q d_j)^3 with d_i = x_i - mean (Mardia's skewness).
inline double direct_skewness_double_sum(const std::vector<cv::Vec3d>& samples,
                                         const cv::Vec3d& mean, const cv::Matx33d& q) {
  double total = 0.0;
  for (const cv::Vec3d& xi : samples) {
    const cv::Vec3d qd = q * (xi - mean);
    for (const cv::Vec3d& xj : samples) {
      const double g = qd.dot(xj - mean);
      total += g * g * g;
    }
  }
  return total;
}

// G = sum_j sum_k exp(-c (x_j - x_k)' Q (x_j - x_k)) (the Henze-Zirkler pair term).
inline double direct_gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q,
                                       double c) {
  double total = 0.0;
  for (const cv::Vec3d& xj : samples) {
    for (const cv::Vec3d& xk : samples) {
      const cv::Vec3d d = xj - xk;
      total += std::exp(-c * d.dot(q * d));
    }
  }
  return total;
}

}  // namespace spectrova::testing
