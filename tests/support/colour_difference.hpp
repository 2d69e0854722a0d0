// Colour differences for judging a calibration: the CIEDE2000 difference of
// two L*a*b* colours, and linear sRGB (D65) back to L*a*b* (D50), the inverse
// of the target conversion of the camera model.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "spectrova/records.hpp"

namespace spectrova::testing {

// CIEDE2000 colour difference (the library's, checked against colour-science
// and Sharma, Wu and Dalal's data), with the parametric factors kL = kC = kH = 1.
double ciede2000(const cv::Vec3d& lab1, const cv::Vec3d& lab2);

// Linear sRGB (D65 white) to CIE L*a*b* relative to the D50 white: the
// library's one conversion.
cv::Vec3d linear_srgb_to_lab(const std::array<double, 3>& rgb);

// How far apart two measurements of one chart put its calibration: both are
// fitted with the model (quietly), and the mean CIEDE2000 between the two
// calibrations' outputs is taken over the colours of a's records (their means).
double calibration_difference(const std::vector<PatchStatistics>& a,
                              const std::vector<PatchStatistics>& b, const std::string& model);

}  // namespace spectrova::testing
