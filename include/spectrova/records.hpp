// Patch records: the plain value types that carry one measured chart patch
// from detection to the fit.
//
//   PatchStatistics       one patch: mean and covariance of its accepted pixels,
//                         the chart's reference L*a*b*, the photograph's exposure,
//                         the pixels themselves, a normality verdict and a weight.
//                         A record may stand for a patch with one channel
//                         clipped (censored): its value there is only a bound.
//   NormalityTestResults  the verdict of the normality battery over one patch.
//   ChartType             which chart layout detection looks for.
//
// Colour triples are always R, G, B (never B, G, R); camera values are on the
// [0, 1] scale, an 8-bit value divided by 255.
//
//   spectrova::PatchStatistics patch;          // every field at its default
//   patch.mean = {0.4, 0.3, 0.2};
//   patch.reference_lab = {50.0, 0.0, 0.0};
//   std::vector<spectrova::PatchStatistics> patches{patch};
//
// The types have no behaviour and throw nothing. A record made by detect knows
// which chart patch it stands for (chart_index) and where it was sampled
// (corners); records that detection drops leave no gap in the list.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace spectrova {

// The chart layout to detect. Detection treats any value other than SG140
// exactly like MCC24.
enum class ChartType : int {
  MCC24 = 0,  // the 24-patch ColorChecker
  SG140 = 1,  // the 140-patch ColorChecker SG
};

// Outcome of the normality battery at one significance level alpha. A test
// passes when its p-value is strictly greater than alpha; equal and NaN fail.
struct NormalityTestResults {
  bool passes_mardia_skewness = false;
  bool passes_mardia_kurtosis = false;
  bool passes_henze_zirkler = false;
  std::vector<bool> passes_shapiro_per_channel;  // R, G, B
  double mardia_skewness_p_value = 0.0;
  double mardia_kurtosis_p_value = 0.0;
  double henze_zirkler_p_value = 0.0;
  std::vector<double> shapiro_p_value_per_channel;  // R, G, B
  bool overall_passes = false;
};

// One measured chart patch.
struct PatchStatistics {
  // Mean R, G, B of the accepted pixels, each in [0, 1].
  cv::Vec<double, 3> mean{0.0, 0.0, 0.0};
  // Sample covariance (divisor n - 1) in R, G, B order, plus 1e-6 on the diagonal.
  cv::Matx<double, 3, 3> covariance = cv::Matx<double, 3, 3>::zeros();
  // The chart's reference colour of this patch: L*, a*, b*.
  cv::Vec<double, 3> reference_lab{0.0, 0.0, 0.0};
  // Centre of the patch in normalised image coordinates (x / width, y / height).
  std::pair<double, double> center{-1.0, -1.0};
  // The exposure of the photograph the patch was measured in.
  double exposure = 1.0;
  // Number of accepted pixels; equal to samples.size().
  std::int32_t pixel_count = 0;
  // The accepted pixels, R, G, B in [0, 1], row by row from the top (of a
  // censored record: the pixels whose other two channels are accepted).
  std::vector<cv::Vec<double, 3>> samples;
  // Whether the patch is uniform and unclipped: from detect,
  // test_patch_normality(samples, chart_index, 0.01, lower_threshold,
  // upper_threshold), the battery at 0.01 over 100 of the samples, dequantised
  // when 8-bit, failed besides when a channel reaches a threshold
  // (statistics.hpp says why). test_normality(samples, 0.01) is the exact verdict.
  NormalityTestResults normality_tests;
  // Weight of the patch in the fit, in [0.05, 1].
  double reliability = 1.0;
  // The patch's 0-based position in the chart's order; -1 for a record not
  // made by detect.
  int chart_index = -1;
  // The four image points, in pixels, of the polygon that was sampled, in the
  // order used; empty for a record not made by detect.
  std::vector<cv::Point2f> corners;
  // Per channel R, G, B: 0 where mean is measured, +1 where it is a lower bound
  // of the true value (the channel at or above the upper threshold in some or
  // all of the pixels: the camera clipped it), -1 where it is an upper bound
  // (at or below the lower threshold: crushed to black). Only detect(...,
  // censored = true) makes such records, from a patch left with too few
  // accepted pixels, and at most one channel of a record is censored: with
  // two, one measured channel says almost nothing of a colour. The fit takes
  // a censored channel as an unknown within its bound (Solver::solve).
  std::array<std::int8_t, 3> censored{0, 0, 0};
};

// Whether any channel of the record is censored.
inline bool is_censored(const PatchStatistics& patch) {
  return patch.censored[0] != 0 || patch.censored[1] != 0 || patch.censored[2] != 0;
}

// The fewest accepted pixels from which detect makes a record of a patch:
// fewer say nothing reliable of its mean and covariance.
inline constexpr int kMinimumPatchSamples = 10;

// A chart patch that detect made no record of, and why: of the pixels inside
// its sampled polygon, how many had a channel at or above the upper threshold
// (clipped), how many (of the others) one at or below the lower threshold (too
// dark); with fewer than kMinimumPatchSamples left, or fewer inside at all, no
// record.
struct MissingPatch {
  int chart_index = -1;
  std::int32_t pixel_count = 0;  // pixels inside the polygon
  std::int32_t clipped = 0;
  std::int32_t dark = 0;
  std::vector<cv::Point2f> corners;  // the polygon, as for a record
  // The lower threshold the pixels were sampled with, and whether it is the
  // photograph's noise floor (calibrate's, for 16-bit and linear photographs)
  // rather than a fixed one.
  float lower_threshold = 0.01f;
  bool noise_floor = false;
};

}  // namespace spectrova
