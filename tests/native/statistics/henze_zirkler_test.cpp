#include "spectrova/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_sums.hpp"
#include "sample_sets.hpp"
#include "statistics/lattice_quantiser.hpp"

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

struct SixteenBitCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
};

// Patches as 16-bit data give them, too many distinct samples to sum exactly:
// the test is exactly the test of the samples rounded onto the lattice (each
// moved by at most half a step, lattice_quantiser_test), and its verdict at the
// detector's level is the direct one's.
TEST(HenzeZirkler, SixteenBitSamplesAreTestedAsRoundedOntoTheLattice) {
  std::vector<SixteenBitCase> cases;
  for (int noise : {1, 3, 8}) {
    cases.push_back(
        {"noise " + std::to_string(noise), sets::sixteen_bit_patch(10 + noise, 3500, noise)});
  }
  cases.push_back({"over an edge", sets::sixteen_bit_patch(21, 3500, 3.0, true)});
  // Clipped at white: a half-normal red channel.
  std::vector<cv::Vec3d> clipped = sets::sixteen_bit_patch(22, 3500, 8.0);
  for (cv::Vec3d& x : clipped) x[0] = std::min(x[0], 0.6);
  cases.push_back({"clipped", clipped});
  // Slightly heavy tails: one sample in ten with twice the noise.
  std::vector<cv::Vec3d> tails = sets::sixteen_bit_patch(23, 3500, 4.0);
  const std::vector<cv::Vec3d> wide = sets::sixteen_bit_patch(24, 3500, 8.0);
  for (std::size_t i = 0; i < tails.size(); i += 10) tails[i] = wide[i];
  cases.push_back({"heavy tails", tails});

  for (const SixteenBitCase& c : cases) {
    const cv::Vec3d mean = sets::sample_mean(c.samples);
    const cv::Matx33d covariance = sets::sample_covariance(c.samples);
    const std::optional<detail::QuantisedSamples> rounded =
        detail::quantise_samples(c.samples, covariance);
    ASSERT_TRUE(rounded) << c.name;
    const double p = henze_zirkler_test(c.samples, mean, covariance);
    // To rounding: HZ is n times a small difference of the sums, and the p-value
    // steep in HZ, so 1e-12 of G shows as some 1e-9 of p.
    EXPECT_NEAR(p, testing::direct_henze_zirkler_test(rounded->points, mean, covariance), 1e-7 * p)
        << c.name;
    const double direct = testing::direct_henze_zirkler_test(c.samples, mean, covariance);
    EXPECT_EQ(p > 0.01, direct > 0.01) << c.name << ": p " << p << ", direct " << direct;
  }
}

}  // namespace
}  // namespace spectrova
