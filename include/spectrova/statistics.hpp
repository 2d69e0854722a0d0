// Normality statistics over a patch's pixel samples, the weight of a patch
// from its share of outliers, and the filter that keeps normal patches.
//
//   shapiro_wilk_test     Shapiro-Francia W on one channel (Blom scores), with
//                         Royston's normal approximation of ln(1 - W); n in [3, 5000]
//   mardia_skewness_test  A = n b1 / 6, b1 = (1/n^2) sum_ij (d_i' S^-1 d_j)^3,
//                         upper tail of chi-square with 10 degrees of freedom
//   mardia_kurtosis_test  b2 = (1/n) sum_i (d_i' S^-1 d_i)^2,
//                         z = (b2 - 15) / sqrt(120 / n), two-sided normal tail
//   henze_zirkler_test    HZ statistic with beta = (7n/4)^(1/7) / sqrt(2), referred to
//                         the log-normal law with its null mean and variance
//   test_normality        all of them; overall_passes when Henze-Zirkler passes, or
//                         both Mardia tests, or at least two Shapiro channels
//   dequantise_samples    8-bit samples each moved within its quantisation step
//   test_patch_normality  the battery over a seeded subsample of 100 dequantised
//                         samples; fails besides when a channel reaches a bound
//   patch_reliability     1 - 0.95 clamp((f - 0.01) / 0.14, 0, 1), f the share of
//                         samples whose squared Mahalanobis distance exceeds 11.345
//
// A test passes when its p-value is strictly greater than alpha; equal and NaN
// fail. Too few samples give a fixed p-value instead of an error (0 below 3
// values for Shapiro-Wilk, below 4 samples for the multivariate tests).
//
// Patch verdicts. test_normality asks whether the samples are exactly normal,
// and with thousands of pixels it answers no to defects nobody can see: the
// integer levels of an 8-bit photograph, a JPEG's 8x8 blocks a level apart,
// noise with slightly heavy tails. What a user asks of a patch is whether it
// is uniform and unclipped, and test_patch_normality, the verdict detect
// records, asks that:
//
//   1. dequantise: samples that all lie on the 8-bit lattice become
//        y_jc = x_jc + (u_jc - 1/2) / 255,    u_jc uniform in [0, 1),
//      a value the level stands for, anywhere in its step (dequantise_samples);
//   2. subsample: the battery runs on m = kPatchNormalitySamples = 100 of
//      them, drawn without replacement (all of them when there are fewer);
//   3. bounds: the verdict fails, whatever the battery says, when a sample of
//      some channel lies within a step (1/255 on the lattice, else 1/65535) of
//      lower or upper, the bounds the samples were kept between (detect's
//      thresholds): the patch reaches values that were clipped or dropped.
//
// m states how large a defect must be to be seen. On 8-bit patches of 20,000
// samples with noise of 1.5 levels (bench_statistics power, share passing of
// 40 patches at m = 100 / 1,000 / all): normal 1.00 / 1.00 / 0.97; one pixel
// in 50 a speck 40 levels bright 0.10 / 0 / 0, one in 200 0.47 / 0 / 0; half
// the pixels 2 levels brighter 1.00 / 1.00 / 0, 4 levels 1.00 / 0 / 0; a fall
// of 10 levels across the patch 1.00 / 0.28 / 0. So at m = 100 the verdict
// sees outliers and lopsided mixtures (specks, scratches, a neighbour bleeding
// into a fifth of the patch) and clipping, but not a smooth fall nor two tones
// in even shares, whatever their distance: over 100 samples Mardia's kurtosis
// of a two-tone patch cannot fall below z = -1.83, and symmetric, it passes
// both Mardia tests (m >= 200 would fail it). On JPEG photographs m = 100 is
// as large as keeps their good patches: of the 112 patches of the five real
// photographs tried (tests/data/photos and a phone's picture of a printed
// card), m = 50 / 100 / 200 / 1,000 / 5,000 pass 92 / 84 / 61 / 16 / 10, the
// exact battery 1 (the hand-held photograph: 17 / 16 / 7 / 0 / 0 of 22). The
// bounds rule is needed because with m <= 5000 two Shapiro-Wilk channels
// alone pass the battery, with the third cut short at a bound.
// The u and the draw come from a fixed generator (SplitMix64) keyed by the
// seed (detect: the chart_index) and the sample count, so a record's verdict
// is the same on every run and machine; test_normality on the record's
// samples is the exact verdict. 16-bit samples are drawn alike but not
// jittered: their step is a 257th of a level. They are subsampled all the
// same, so that the verdict sees defects of one size at either depth.
//
//   const std::vector<cv::Vec3d>& samples = patch.samples;
//   spectrova::NormalityTestResults exact = spectrova::test_normality(samples, 0.01);
//   spectrova::NormalityTestResults verdict =   // equals patch.normality_tests
//       spectrova::test_patch_normality(samples, patch.chart_index, 0.01, 0.01f, 0.99f);
//   std::vector<spectrova::PatchStatistics> kept = spectrova::filter_normal(patches);
//
// Cost: the two pair sums above are not formed term by term. Mardia's is linear
// in n; the Henze-Zirkler pair term runs over distinct samples, and for 8-bit
// samples (every channel k / 255) over the integer offsets between them, so a
// 100,000-pixel patch takes milliseconds and, at worst, some tens of megabytes
// of scratch memory. test_patch_normality reads every sample once (lattice and
// bounds) and runs the battery on 100. Other samples with up to 3,000 distinct values cost
// O(d^2) for d distinct values, exactly.
//
// Error: beyond 3,000 distinct values off the 8-bit lattice (16-bit data,
// k / 65535), henze_zirkler_test rounds the samples onto a lattice with step
// s_c = max(sd_c / 8, range_c / 255) in channel c (sd_c the square root of the
// covariance's diagonal) from the lowest sample, and returns the exact p-value
// of the rounded samples: each sample moves by at most s_c / 2, which is sd_c /
// 16 unless the channel's range exceeds 32 sd_c. Both terms of HZ see the same
// rounded samples, so what rounding shifts is the distribution the test sees,
// nothing else. Against the direct sums on normal and slightly heavy-tailed
// 16-bit patches of 4,000 samples (bench_statistics accuracy) p-values moved by
// at most 0.2, and none across alpha = 0.01.
//
// Nothing here throws except std::bad_alloc. Every function is pure and may run
// concurrently with any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "spectrova/export.hpp"
#include "spectrova/records.hpp"

namespace spectrova {

// Named after Shapiro-Wilk, it computes the Shapiro-Francia form of W (shapiro_wilk.cpp).
// p-value of the Shapiro-Francia test of one channel's values; 0 for fewer than 3
// or more than 5000 values, 1 for (practically) constant values, NaN when a
// value is NaN.
SPECTROVA_API double shapiro_wilk_test(const std::vector<double>& values);

// p-value of Mardia's skewness test with the caller's mean and covariance.
SPECTROVA_API double mardia_skewness_test(const std::vector<cv::Vec<double, 3>>& samples,
                                          const cv::Vec<double, 3>& mean,
                                          const cv::Matx<double, 3, 3>& covariance);

// p-value of Mardia's kurtosis test with the caller's mean and covariance.
SPECTROVA_API double mardia_kurtosis_test(const std::vector<cv::Vec<double, 3>>& samples,
                                          const cv::Vec<double, 3>& mean,
                                          const cv::Matx<double, 3, 3>& covariance);

// p-value of the Henze-Zirkler test; the covariance (divisor n - 1) is rescaled
// to divisor n before it is inverted. Samples with more than 3,000 distinct
// values off the 8-bit lattice are tested as rounded onto a lattice (Error above).
SPECTROVA_API double henze_zirkler_test(const std::vector<cv::Vec<double, 3>>& samples,
                                        const cv::Vec<double, 3>& mean,
                                        const cv::Matx<double, 3, 3>& covariance);

// The samples with their quantisation undone (Patch verdicts above) when
// every channel of every sample lies on the 8-bit lattice; otherwise unchanged.
SPECTROVA_API std::vector<cv::Vec<double, 3>> dequantise_samples(
    const std::vector<cv::Vec<double, 3>>& samples, std::int64_t seed);

// The whole battery at significance level alpha. Both per-channel lists always
// hold three entries.
SPECTROVA_API NormalityTestResults test_normality(const std::vector<cv::Vec<double, 3>>& samples,
                                                  double alpha);

// How many of a patch's samples test_patch_normality tests (Patch verdicts above).
inline constexpr std::size_t kPatchNormalitySamples = 100;

// The verdict detect records for a patch (Patch verdicts above): the battery at
// alpha over kPatchNormalitySamples of the samples drawn with the seed,
// dequantised when every sample lies on the 8-bit lattice; overall_passes is
// false besides when a channel reaches lower or upper, the bounds of the
// values the samples were kept between.
SPECTROVA_API NormalityTestResults
test_patch_normality(const std::vector<cv::Vec<double, 3>>& samples, std::int64_t seed,
                     double alpha, double lower = 0.0, double upper = 1.0);

// Weight of a patch in [0.05, 1]; 1 for fewer than 4 samples.
SPECTROVA_API double patch_reliability(const std::vector<cv::Vec<double, 3>>& samples,
                                       const cv::Vec<double, 3>& mean,
                                       const cv::Matx<double, 3, 3>& covariance);

// Copies of the records whose normality_tests.overall_passes is true, in order.
SPECTROVA_API std::vector<PatchStatistics> filter_normal(
    const std::vector<PatchStatistics>& patches);

}  // namespace spectrova
