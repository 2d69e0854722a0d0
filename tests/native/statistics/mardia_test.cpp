/*
 * Checks mardia_skewness_test and mardia_kurtosis_test against p-values worked out for small fixed
 * sets, including a zero matrix passed as the covariance. It also checks that strongly skewed
 * exponential data gets a vanishing skewness p-value at several sample sizes.
 */
#include "spectrova/statistics.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_sets.hpp"

namespace spectrova {
namespace {

using testing::cube_corners;
using testing::cube_covariance;
using testing::eight_samples;
using testing::sample_covariance;
using testing::sample_mean;

// One case holds the samples, the mean and covariance given to both tests, the two expected
// p-values, and one absolute tolerance shared by both.
struct MardiaCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
  cv::Vec3d mean;
  cv::Matx33d covariance;
  double skewness_p;
  double kurtosis_p;
  double tolerance;
};

TEST(Mardia, KnownValues) {
  const std::vector<cv::Vec3d> eight = eight_samples();
  const std::vector<cv::Vec3d> four = testing::four_samples();
  const cv::Matx33d zero = cv::Matx33d::zeros();
  // The three-sample case has tolerance 0, so both p-values must be exactly 0.
  const std::vector<MardiaCase> cases = {
      {"three samples",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {0, 0, 0},
       cv::Matx33d::eye(),
       0.0,
       0.0,
       0.0},
      // The cubes cancel; b2 = 6.890625, z = -2.09383.
      {"cube corners", cube_corners(), {0, 0, 0}, cube_covariance(), 1.0, 0.036275, 1e-6},
      // A = 5.30829; b2 = 9.36665, z = -1.45452.
      {"eight samples", eight, sample_mean(eight), sample_covariance(eight), 0.86966, 0.14580,
       1e-5},
      // Q = 0: no skewness; b2 = 0, so p = erfc(15 / sqrt(240 / n)).
      {"zero covariance, n = 4", four, sample_mean(four), zero, 1.0,
       std::erfc(15.0 / std::sqrt(60.0)), 1e-15},
      {"zero covariance, n = 8", eight, sample_mean(eight), zero, 1.0,
       std::erfc(15.0 / std::sqrt(30.0)), 1e-15},
  };
  for (const MardiaCase& c : cases) {
    EXPECT_NEAR(mardia_skewness_test(c.samples, c.mean, c.covariance), c.skewness_p, c.tolerance)
        << c.name;
    EXPECT_NEAR(mardia_kurtosis_test(c.samples, c.mean, c.covariance), c.kurtosis_p, c.tolerance)
        << c.name;
  }
}

TEST(Mardia, StrongSkewnessGivesATinyPValue) {
  // Exponential samples: A grows with n far past the reach of a bounded series.
  std::mt19937 generator(3);
  std::exponential_distribution<double> exponential(1.0);
  // Each n draws fresh values from the same generator, which continues its sequence, so the three
  // sizes use different data.
  for (int n : {400, 2000, 20000}) {
    std::vector<cv::Vec3d> samples(n);
    for (cv::Vec3d& x : samples) {
      x = {exponential(generator), exponential(generator), exponential(generator)};
    }
    // Mean and covariance are the samples' own; the 1e-9 bound must hold at all three sizes.
    EXPECT_LT(mardia_skewness_test(samples, sample_mean(samples), sample_covariance(samples)), 1e-9)
        << n;
  }
}

}  // namespace
}  // namespace spectrova
