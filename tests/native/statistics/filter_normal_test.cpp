/*
 * Checks that filter_normal keeps exactly the patch records whose overall normality verdict
 * passes, in input order and with every field intact. record builds a record that differs in
 * almost every field from one number and a verdict, and expect_same compares two records field by
 * field so that a partial or reordered copy shows up.
 */
#include "spectrova/statistics.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace spectrova {
namespace {

PatchStatistics record(double l, bool passes) {
  PatchStatistics patch;
  patch.mean = {l / 100.0, 0.2, 0.3};
  patch.covariance = cv::Matx33d::eye() * l;
  patch.reference_lab = {l, 1.0, -1.0};
  patch.center = {l / 200.0, 0.5};
  patch.exposure = 2.0;
  patch.samples = {{0.1, 0.2, 0.3}, {l / 100.0, 0.0, 1.0}};
  patch.pixel_count = 2;
  patch.normality_tests.overall_passes = passes;
  // The verdict alone decides, whatever the single flags and the weight say.
  patch.normality_tests.passes_henze_zirkler = !passes;
  patch.reliability = passes ? 0.05 : 1.0;
  return patch;
}

// Compares every field that record sets, including the samples and both normality flags.
void expect_same(const PatchStatistics& a, const PatchStatistics& b) {
  EXPECT_EQ(a.mean, b.mean);
  EXPECT_EQ(a.covariance, b.covariance);
  EXPECT_EQ(a.reference_lab, b.reference_lab);
  EXPECT_EQ(a.center, b.center);
  EXPECT_EQ(a.exposure, b.exposure);
  EXPECT_EQ(a.pixel_count, b.pixel_count);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(a.normality_tests.overall_passes, b.normality_tests.overall_passes);
  EXPECT_EQ(a.normality_tests.passes_henze_zirkler, b.normality_tests.passes_henze_zirkler);
  EXPECT_EQ(a.reliability, b.reliability);
}

TEST(FilterNormal, KeepsPassingRecordsInOrder) {
  // Empty input, and input with no passing record, both give an empty result.
  EXPECT_TRUE(filter_normal({}).empty());
  EXPECT_TRUE(filter_normal({record(10, false), record(20, false)}).empty());

  const std::vector<PatchStatistics> patches = {record(10, true), record(20, false),
                                                record(30, true), record(40, true)};
  const std::vector<PatchStatistics> kept = filter_normal(patches);
  ASSERT_EQ(kept.size(), 3u);
  expect_same(kept[0], patches[0]);
  expect_same(kept[1], patches[2]);
  expect_same(kept[2], patches[3]);
  // The rejected record in the input still equals a fresh record(20, false) after filtering.
  expect_same(patches[1], record(20, false));
}

}  // namespace
}  // namespace spectrova
