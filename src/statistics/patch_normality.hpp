// The patch verdict with the subsample's size as a parameter, for the
// benchmark that measures what each size sees; test_patch_normality
// (statistics.hpp) is it at kPatchNormalitySamples.
//
//   NormalityTestResults r = detail::patch_normality(samples, 3, 0.01, 0.01, 0.99, 200);
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "spectrova/records.hpp"

namespace spectrova::detail {

NormalityTestResults patch_normality(const std::vector<cv::Vec3d>& samples, std::int64_t seed,
                                     double alpha, double lower, double upper,
                                     std::size_t subsample);

}  // namespace spectrova::detail
