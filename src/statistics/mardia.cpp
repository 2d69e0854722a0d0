#include "spectrova/statistics.hpp"

#include <cmath>
#include <vector>

#include "statistics/quadratic_sums.hpp"
#include "statistics/tail_probabilities.hpp"

namespace spectrova {

namespace {

// Both tests use the caller's covariance as it is. A singular one inverts to
// the zero matrix, on which the tests still run.
cv::Matx33d inverse_lu(const cv::Matx33d& covariance) {
  cv::Matx33d q = cv::Matx33d::zeros();
  cv::invert(covariance, q, cv::DECOMP_LU);
  return q;
}

}  // namespace

double mardia_skewness_test(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                            const cv::Matx33d& covariance) {
  if (samples.size() < 4) return 0.0;
  const double n = static_cast<double>(samples.size());
  // b1 = T / n^2 and A = n b1 / 6, referred to chi-square with 3 * 4 * 5 / 6 = 10
  // degrees of freedom.
  const double b1 = detail::skewness_double_sum(samples, mean, inverse_lu(covariance)) / (n * n);
  const double a = n * b1 / 6.0;
  if (a <= 0.0) return 1.0;
  return detail::chi_square_10_upper_tail(a);
}

double mardia_kurtosis_test(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                            const cv::Matx33d& covariance) {
  if (samples.size() < 4) return 0.0;
  const double n = static_cast<double>(samples.size());
  const cv::Matx33d q = inverse_lu(covariance);
  double sum = 0.0;
  for (const cv::Vec3d& x : samples) {
    const cv::Vec3d d = x - mean;
    const double distance = d.dot(q * d);
    sum += distance * distance;
  }
  // Under normality in three dimensions b2 has mean 3 * 5 and variance 8 * 3 * 5 / n.
  const double b2 = sum / n;
  const double z = (b2 - 15.0) / std::sqrt(120.0 / n);
  return 2.0 * detail::normal_upper_tail(std::fabs(z));
}

}  // namespace spectrova
