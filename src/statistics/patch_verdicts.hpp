// The normality battery and the reliability weight of many patches at once,
// spread over OpenCV's worker threads: chart detection measures all patches of
// a photograph this way instead of one after the other.
//
//   std::vector<detail::PatchSampleSet> sets;  // one per patch: samples, mean, covariance
//   std::vector<detail::PatchVerdict> verdicts = detail::patch_verdicts(sets, 0.01);
//   record.normality_tests = verdicts[i].normality_tests;
//   record.reliability = verdicts[i].reliability;
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "spectrova/records.hpp"

namespace spectrova::detail {

struct PatchSampleSet {
  const std::vector<cv::Vec3d>* samples = nullptr;
  cv::Vec3d mean;
  cv::Matx33d covariance;
  // Seeds the draw of the tested samples and their jitter: the record's chart_index.
  std::int64_t seed = -1;
  // The bounds the samples were kept between (detect's thresholds).
  double lower = 0.0;
  double upper = 1.0;
};

struct PatchVerdict {
  NormalityTestResults normality_tests;
  double reliability = 1.0;
};

// For every set, test_patch_normality(samples, seed, alpha, lower, upper) and
// patch_reliability(samples, mean, covariance), in the order of the sets and equal to those calls
// made one by one. The sets run on cv::parallel_for_, so cv::setNumThreads bounds the threads (1:
// all on the caller's thread), largest first so that one big patch does not finish alone at the
// end. An exception thrown for any set (only std::bad_alloc can be) is rethrown once all have run.
std::vector<PatchVerdict> patch_verdicts(const std::vector<PatchSampleSet>& sets, double alpha);

}  // namespace spectrova::detail
