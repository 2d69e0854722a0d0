#include "spectrova/statistics.hpp"

#include <cmath>
#include <vector>

#include "statistics/quadratic_sums.hpp"
#include "statistics/tail_probabilities.hpp"

namespace spectrova {

double henze_zirkler_test(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                          const cv::Matx33d& covariance) {
  if (samples.size() < 4) return 0.0;
  const double n = static_cast<double>(samples.size());
  // The statistic wants the covariance with divisor n. SVD gives the
  // pseudo-inverse of a singular one, which stays finite.
  const cv::Matx33d s = covariance * ((n - 1.0) / n);
  cv::Matx33d q = cv::Matx33d::zeros();
  cv::invert(s, q, cv::DECOMP_SVD);

  // beta = (1/sqrt 2) (7n/4)^(1/7), the smoothing of the test in three dimensions.
  const double beta = std::pow(n * 7.0 * 0.25, 0.14285714285714285) * 0.7071067811865475;
  const double b = beta * beta;

  // HZ = n [ M - 2 (1+b)^-3/2 E / n + (1+2b)^-3/2 ], with the pair term
  // M = (1/n^2) sum_jk exp(-(b/2) |x_j - x_k|_Q^2) and the sample term
  // E = sum_j exp(-b / (2 (1+b)) |x_j - mean|_Q^2).
  const double pair_term = detail::gaussian_pair_sum(samples, q, b / 2.0) / (n * n);
  double sample_term = 0.0;
  for (const cv::Vec3d& x : samples) {
    const cv::Vec3d d = x - mean;
    sample_term += std::exp(-b / (2.0 * (1.0 + b)) * d.dot(q * d));
  }
  const double hz = n * (pair_term - 2.0 * std::pow(1.0 + b, -1.5) * sample_term / n +
                         std::pow(1.0 + 2.0 * b, -1.5));

  // Mean and variance of HZ under normality, a = 1 + 2b, w = (1 + b)(1 + 3b).
  const double a = 1.0 + 2.0 * b;
  const double w = (1.0 + b) * (1.0 + 3.0 * b);
  const double b2 = b * b;
  const double b4 = std::pow(b, 4.0);
  const double mu =
      1.0 - std::pow(a, -1.5) * (1.0 + 3.0 * b / a + 15.0 * b2 / (2.0 * std::pow(a, 2.0)));
  const double variance =
      2.0 * std::pow(1.0 + 4.0 * b, -1.5) +
      2.0 * std::pow(a, -3.0) *
          (1.0 + 6.0 * b2 / std::pow(a, 2.0) + 45.0 * b4 / (4.0 * std::pow(a, 4.0))) -
      4.0 * std::pow(w, -1.5) * (1.0 + 9.0 * b2 / (2.0 * w) + 15.0 * b4 / (2.0 * w * w));

  // The log-normal law with that mean and variance, upper tail at HZ.
  const double log_mean = std::log(std::sqrt(std::pow(mu, 4.0) / (variance + mu * mu)));
  const double log_sd = std::sqrt(std::log((variance + mu * mu) / (mu * mu)));
  return detail::normal_upper_tail((std::log(hz) - log_mean) / log_sd);
}

}  // namespace spectrova
