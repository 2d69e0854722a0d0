#include "spectrova/statistics.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "statistics/henze_zirkler.hpp"
#include "statistics/lattice_histogram.hpp"
#include "statistics/lattice_quantiser.hpp"
#include "statistics/quadratic_sums.hpp"
#include "statistics/tail_probabilities.hpp"

namespace spectrova {

namespace detail {

cv::Matx33d henze_zirkler_inverse(const cv::Matx33d& covariance, double n) {
  // The statistic wants the covariance with divisor n. SVD gives the
  // pseudo-inverse of a singular one, which stays finite.
  const cv::Matx33d s = covariance * ((n - 1.0) / n);
  cv::Matx33d q = cv::Matx33d::zeros();
  cv::invert(s, q, cv::DECOMP_SVD);
  return q;
}

double henze_zirkler_smoothing(double n) {
  // beta = (1/sqrt 2) (7n/4)^(1/7), the smoothing of the test in three dimensions.
  const double beta = std::pow(n * 7.0 * 0.25, 0.14285714285714285) * 0.7071067811865475;
  return beta * beta;
}

double henze_zirkler_p_value(double n, double pair_sum, double sample_sum) {
  const double b = henze_zirkler_smoothing(n);
  // HZ = n [ M - 2 (1+b)^-3/2 E / n + (1+2b)^-3/2 ], M = G / n^2.
  const double hz = n * (pair_sum / (n * n) - 2.0 * std::pow(1.0 + b, -1.5) * sample_sum / n +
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
  return normal_upper_tail((std::log(hz) - log_mean) / log_sd);
}

}  // namespace detail

double henze_zirkler_test(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                          const cv::Matx33d& covariance) {
  if (samples.size() < 4) return 0.0;
  const double n = static_cast<double>(samples.size());
  const cv::Matx33d q = detail::henze_zirkler_inverse(covariance, n);
  const double b = detail::henze_zirkler_smoothing(n);

  // The pair sum G = sum_jk exp(-(b/2) |x_j - x_k|_Q^2) and the sample sum
  // E = sum_j exp(-b / (2 (1+b)) |x_j - mean|_Q^2).
  //
  // Many distinct samples off the 8-bit lattice (16-bit data) are rounded onto a
  // lattice of at most 256 levels a channel, sd / 8 apart, where the pair sum is
  // exact; both sums then see the rounded samples. HZ is n times a weighted
  // distance between the samples' characteristic function and the normal one,
  // so rounding both sums alike changes it only by what rounding does to the
  // samples' distribution (lattice_quantiser.hpp).
  detail::LatticeHistogram histogram;
  std::optional<detail::QuantisedSamples> quantised;
  double pair_sum;
  if (detail::lattice_histogram(samples, histogram)) {
    pair_sum = detail::lattice_pair_sum(histogram, q, b / 2.0);
  } else if ((quantised = detail::quantise_samples(samples, covariance))) {
    // The lattice's levels k / 255 stand for low + k step: Q in level units.
    cv::Matx33d q_levels;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        q_levels(r, c) = q(r, c) * (255.0 * quantised->step[r]) * (255.0 * quantised->step[c]);
      }
    }
    pair_sum = detail::gaussian_pair_sum(quantised->levels, q_levels, b / 2.0);
  } else {
    pair_sum = detail::gaussian_pair_sum(samples, q, b / 2.0);
  }
  double sample_sum = 0.0;
  for (const cv::Vec3d& x : quantised ? quantised->points : samples) {
    const cv::Vec3d d = x - mean;
    sample_sum += std::exp(-b / (2.0 * (1.0 + b)) * d.dot(q * d));
  }
  return detail::henze_zirkler_p_value(n, pair_sum, sample_sum);
}

}  // namespace spectrova
