/*
 * Direct O(n^2) forms of the two pair sums, each visiting every ordered pair with the j = k terms
 * included. The public names forward to them unchanged.
 */
#include "statistics/quadratic_sums.hpp"

#include <cmath>
#include <cstddef>

namespace spectrova::detail {

double direct_skewness_double_sum(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                                  const cv::Matx33d& q) {
  double total = 0.0;
  for (const cv::Vec3d& xi : samples) {
    // Q d_i is formed once per outer sample, so each pair costs one dot product: g = d_j' Q d_i.
    const cv::Vec3d qd = q * (xi - mean);
    for (const cv::Vec3d& xj : samples) {
      const double g = qd.dot(xj - mean);
      total += g * g * g;
    }
  }
  return total;
}

double direct_gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q,
                                double c) {
  double total = 0.0;
  for (const cv::Vec3d& xj : samples) {
    for (const cv::Vec3d& xk : samples) {
      const cv::Vec3d d = xj - xk;
      // Each j = k term is exp(0) = 1, so two equal samples give G = 4.
      total += std::exp(-c * d.dot(q * d));
    }
  }
  return total;
}

double skewness_double_sum(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                           const cv::Matx33d& q) {
  return direct_skewness_double_sum(samples, mean, q);
}

double gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q, double c) {
  return direct_gaussian_pair_sum(samples, q, c);
}

}  // namespace spectrova::detail
