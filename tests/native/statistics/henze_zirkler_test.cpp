#include "spectrova/statistics.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_sets.hpp"

namespace spectrova {
namespace {

namespace sets = testing;

struct HenzeZirklerCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
  cv::Vec3d mean;
  cv::Matx33d covariance;
  double p;
  double relative_tolerance;
};

TEST(HenzeZirkler, KnownValues) {
  const std::vector<cv::Vec3d> eight = sets::eight_samples();
  const std::vector<cv::Vec3d> four = sets::four_samples();
  const cv::Matx33d zero = cv::Matx33d::zeros();
  const std::vector<HenzeZirklerCase> cases = {
      // HZ = 0.356817.
      {"cube corners", sets::cube_corners(), {0, 0, 0}, sets::cube_covariance(), 0.83282, 1e-5},
      // HZ = 0.653492.
      {"eight samples", eight, sets::sample_mean(eight), sets::sample_covariance(eight), 0.094192,
       1e-5},
      // Q = 0: M = 1, E = n; HZ = 4.04713 for n = 8.
      {"zero covariance, n = 8", eight, sets::sample_mean(eight), zero, 1.3e-16, 0.05},
      {"zero covariance, n = 4", four, sets::sample_mean(four), zero, 4.3e-8, 0.05},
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
  std::vector<cv::Vec3d> samples = sets::eight_samples();
  const cv::Vec3d mean = sets::sample_mean(samples);
  const cv::Matx33d covariance = sets::sample_covariance(samples);
  const double p = henze_zirkler_test(samples, mean, covariance);
  std::reverse(samples.begin(), samples.end());
  std::rotate(samples.begin(), samples.begin() + 3, samples.end());
  EXPECT_NEAR(henze_zirkler_test(samples, mean, covariance), p, 1e-14);
}

}  // namespace
}  // namespace spectrova
