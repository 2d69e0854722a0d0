// detect with the size at which the chart detector looks chosen by the caller,
// so that tests can compare the reduced search with the full-size one.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "spectrova/records.hpp"

namespace spectrova::detail {

// The chart detector's cost grows with the photograph while what it finds does
// not: it finds the same chart on a copy whose shorter side is about 1,000
// pixels (it works at about that size itself). detect searches such a copy of
// any photograph whose shorter side is at least twice that, maps the corners
// back and samples at full resolution. A chart small in the copy is looked at
// again in a full-resolution crop around it; a copy that shows no chart sends
// the detector to the full-size photograph.
constexpr int kDetectionShortSide = 1000;

// detect, with the detector searching a copy whose shorter side is
// detection_short_side pixels (0: the photograph itself, at any size).
std::vector<PatchStatistics> detect_patches(
    const cv::Mat& image, double exposure, float lower_threshold, float upper_threshold,
    ChartType chart_type, const std::vector<cv::Vec<double, 3>>* custom_reference,
    int detection_short_side, std::vector<MissingPatch>* missing = nullptr, bool censored = false);

}  // namespace spectrova::detail
