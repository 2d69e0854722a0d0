/*
 * Checks that patch_reliability lowers its weight as more samples sit far from the given mean
 * under the given matrix. It also checks that the weight stays at exactly 1.0 when there are only
 * three samples, or when the matrix is all zeros.
 */
#include "spectrova/statistics.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace spectrova {
namespace {

TEST(PatchReliability, FallsWithTheShareOfOutliers) {
  // 100 samples at the mean and k of them moved to squared distance 16.
  struct Case {
    int outliers;
    double expected;
  };
  // The weight is still 1.0 with one outlier in 100. From 15 outliers on it is 0.05, so these
  // cases pin both the point where the weight starts to fall and the floor it stops at.
  const std::vector<Case> cases = {{0, 1.0},   {1, 1.0},   {2, 0.932143},
                                   {8, 0.525}, {15, 0.05}, {20, 0.05}};
  for (const Case& c : cases) {
    std::vector<cv::Vec3d> samples(100, cv::Vec3d(0, 0, 0));
    for (int i = 0; i < c.outliers; ++i) samples[i] = cv::Vec3d(4, 0, 0);
    EXPECT_NEAR(patch_reliability(samples, {0, 0, 0}, cv::Matx33d::eye()), c.expected, 1e-6)
        << c.outliers;
  }
}

TEST(PatchReliability, FullWeightWithoutAUsableSpread) {
  const std::vector<cv::Vec3d> three = {{0, 0, 0}, {9, 0, 0}, {0, 9, 9}};
  // Three samples are too few for a spread, so full weight is expected even though two of them are
  // far from the mean.
  EXPECT_EQ(patch_reliability(three, {0, 0, 0}, cv::Matx33d::eye()), 1.0);
  const std::vector<cv::Vec3d> spread = {{0, 0, 0}, {9, 0, 0}, {0, 9, 9}, {5, 5, 5}};
  // Four spread samples, but a zero matrix, still give full weight.
  EXPECT_EQ(patch_reliability(spread, {0, 0, 0}, cv::Matx33d::zeros()), 1.0);
}

}  // namespace
}  // namespace spectrova
