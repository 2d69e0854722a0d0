// Colour differences for judging a calibration: the CIEDE2000 difference of
// two L*a*b* colours, and linear sRGB (D65) back to L*a*b* (D50), the inverse
// of the target conversion of the camera model.
#pragma once

#include <array>
#include <opencv2/core.hpp>

namespace spectrova::testing {

// CIEDE2000 colour difference (Sharma, Wu and Dalal's formulation), with the
// parametric factors kL = kC = kH = 1.
double ciede2000(const cv::Vec3d& lab1, const cv::Vec3d& lab2);

// Linear sRGB (D65 white) to CIE L*a*b* relative to the D50 white, through the
// inverse of the camera model's sRGB and Bradford matrices.
cv::Vec3d linear_srgb_to_lab(const std::array<double, 3>& rgb);

}  // namespace spectrova::testing
