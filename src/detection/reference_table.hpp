// The reference L*a*b* values (D50) of the 24-patch ColorChecker, in the
// chart's patch order; entries 19 to 24 are the neutral series, white to black.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace spectrova::detail {

// Built once, on first use, and only read afterwards.
const std::vector<cv::Vec<double, 3>>& default_reference_table();

}  // namespace spectrova::detail
