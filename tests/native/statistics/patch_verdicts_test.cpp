/*
 * Checks that detail::patch_verdicts, run over a batch of sample sets, gives each set's verdict in
 * the batch's order. Each verdict must equal, bit for bit, what test_patch_normality and
 * patch_reliability give when called on that set alone. The test repeats this with OpenCV running
 * 1, 2 and 4 threads. The batch mixes 8-bit-rounded and 16-bit patches, an edge patch, a
 * three-sample set and an empty set. Each PatchSampleSet only points into `samples`, so that
 * vector must outlive `sets` and every call that reads them.
 */
#include "statistics/patch_verdicts.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_sets.hpp"
#include "spectrova/statistics.hpp"

namespace spectrova {
namespace {

// 8-bit samples of the 16-bit patch.
std::vector<cv::Vec3d> eight_bit(std::vector<cv::Vec3d> samples) {
  for (cv::Vec3d& x : samples) {
    // Rounding each channel to a multiple of 1/255 makes many samples repeat exactly.
    for (int c = 0; c < 3; ++c) x[c] = std::round(x[c] * 255.0) / 255.0;
  }
  return samples;
}

// Every field is compared with EXPECT_EQ, so p-values must match exactly, not just closely. `name`
// tells which thread count and set failed.
void expect_same(const NormalityTestResults& a, const NormalityTestResults& b,
                 const std::string& name) {
  EXPECT_EQ(a.shapiro_p_value_per_channel, b.shapiro_p_value_per_channel) << name;
  EXPECT_EQ(a.passes_shapiro_per_channel, b.passes_shapiro_per_channel) << name;
  EXPECT_EQ(a.mardia_skewness_p_value, b.mardia_skewness_p_value) << name;
  EXPECT_EQ(a.mardia_kurtosis_p_value, b.mardia_kurtosis_p_value) << name;
  EXPECT_EQ(a.henze_zirkler_p_value, b.henze_zirkler_p_value) << name;
  EXPECT_EQ(a.passes_mardia_skewness, b.passes_mardia_skewness) << name;
  EXPECT_EQ(a.passes_mardia_kurtosis, b.passes_mardia_kurtosis) << name;
  EXPECT_EQ(a.passes_henze_zirkler, b.passes_henze_zirkler) << name;
  EXPECT_EQ(a.overall_passes, b.overall_passes) << name;
}

TEST(PatchVerdicts, EqualTheSerialCallsInTheOrderOfTheSets) {
  const std::vector<std::vector<cv::Vec3d>> samples = {
      eight_bit(testing::sixteen_bit_patch(1, 20000, 8.0)),
      eight_bit(testing::sixteen_bit_patch(2, 500, 3.0, true)),
      testing::sixteen_bit_patch(3, 6000, 3.0),
      {{0.1, 0.2, 0.3}, {0.2, 0.2, 0.3}, {0.1, 0.4, 0.3}},
      {},
      eight_bit(testing::sixteen_bit_patch(4, 4000, 1.0)),
  };
  std::vector<detail::PatchSampleSet> sets;
  for (const std::vector<cv::Vec3d>& s : samples) {
    detail::PatchSampleSet set;
    set.samples = &s;
    // The empty set gets a zero mean. Sets of fewer than two samples get the identity as
    // covariance, because sample_covariance divides by size() - 1.
    set.mean = s.empty() ? cv::Vec3d() : testing::sample_mean(s);
    set.covariance = s.size() < 2 ? cv::Matx33d::eye() : testing::sample_covariance(s);
    // The seed is the set's index. `lower` alternates between 0 for even sets and 0.01 for odd
    // sets, so both bounds are exercised.
    set.seed = static_cast<std::int64_t>(sets.size());
    set.lower = 0.01 * static_cast<double>(sets.size() % 2);
    set.upper = 0.99;
    sets.push_back(set);
  }
  // The thread count is saved here and restored after the loop, so later tests run with the global
  // setting they expect.
  const int threads = cv::getNumThreads();
  for (int t : {1, 2, 4}) {
    cv::setNumThreads(t);
    const std::vector<detail::PatchVerdict> verdicts = detail::patch_verdicts(sets, 0.01);
    ASSERT_EQ(verdicts.size(), sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const std::string name = std::to_string(t) + " threads, set " + std::to_string(i);
      expect_same(
          verdicts[i].normality_tests,
          test_patch_normality(samples[i], sets[i].seed, 0.01, sets[i].lower, sets[i].upper), name);
      EXPECT_EQ(verdicts[i].reliability,
                patch_reliability(samples[i], sets[i].mean, sets[i].covariance))
          << name;
    }
  }
  cv::setNumThreads(threads);
  // An empty batch must give an empty result.
  EXPECT_TRUE(detail::patch_verdicts({}, 0.01).empty());
}

}  // namespace
}  // namespace spectrova
