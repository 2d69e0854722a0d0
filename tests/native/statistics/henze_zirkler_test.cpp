#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sample_sets.hpp"
#include "spectrova/statistics.hpp"

namespace spectrova {
namespace {

using testing::cube_corners;
using testing::cube_covariance;
using testing::eight_samples;
using testing::sample_covariance;
using testing::sample_mean;

struct HenzeZirklerCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
  cv::Vec3d mean;
  cv::Matx33d covariance;
  double p;
  double relative_tolerance;
};

TEST(HenzeZirkler, KnownValues) {
  const std::vector<cv::Vec3d> eight = eight_samples();
  const std::vector<cv::Vec3d> four = testing::four_samples();
  const cv::Matx33d zero = cv::Matx33d::zeros();
  const std::vector<HenzeZirklerCase> cases = {
      // HZ = 0.356817.
      {"cube corners", cube_corners(), {0, 0, 0}, cube_covariance(), 0.83282, 1e-5},
      // HZ = 0.653492.
      {"eight samples", eight, sample_mean(eight), sample_covariance(eight), 0.094192, 1e-5},
      // Q = 0: M = 1, E = n; HZ = 4.04713 for n = 8.
      {"zero covariance, n = 8", eight, sample_mean(eight), zero, 1.3e-16, 0.05},
      {"zero covariance, n = 4", four, sample_mean(four), zero, 4.3e-8, 0.05},
  };
  for (const HenzeZirklerCase& c : cases) {
    EXPECT_NEAR(henze_zirkler_test(c.samples, c.mean, c.covariance), c.p,
                c.p * c.relative_tolerance)
        << c.name;
  }
  EXPECT_EQ(henze_zirkler_test({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 0}, cv::Matx33d::eye()),
            0.0);
}

TEST(HenzeZirkler, IgnoresSampleOrder) {
  std::vector<cv::Vec3d> samples = eight_samples();
  const cv::Vec3d mean = sample_mean(samples);
  const cv::Matx33d covariance = sample_covariance(samples);
  const double p = henze_zirkler_test(samples, mean, covariance);
  std::reverse(samples.begin(), samples.end());
  std::rotate(samples.begin(), samples.begin() + 3, samples.end());
  EXPECT_NEAR(henze_zirkler_test(samples, mean, covariance), p, 1e-14);
}

}  // namespace
}  // namespace spectrova
