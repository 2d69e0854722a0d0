// The two quadratic sums of the normality battery term by term, n^2 terms
// each: the reference against which the library's fast sums are tested and timed.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "statistics/henze_zirkler.hpp"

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

// p-value of the Henze-Zirkler test with both of its sums formed term by term.
inline double direct_henze_zirkler_test(const std::vector<cv::Vec3d>& samples,
                                        const cv::Vec3d& mean, const cv::Matx33d& covariance) {
  const double n = static_cast<double>(samples.size());
  const cv::Matx33d q = detail::henze_zirkler_inverse(covariance, n);
  const double b = detail::henze_zirkler_smoothing(n);
  double sample_sum = 0.0;
  for (const cv::Vec3d& x : samples) {
    const cv::Vec3d d = x - mean;
    sample_sum += std::exp(-b / (2.0 * (1.0 + b)) * d.dot(q * d));
  }
  return detail::henze_zirkler_p_value(n, direct_gaussian_pair_sum(samples, q, b / 2.0),
                                       sample_sum);
}

}  // namespace spectrova::testing
