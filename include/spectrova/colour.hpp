// Colour facts shared by the fit, the quality checks and every report: CIE
// L*a*b* relative to the chart's D50 white, the CIEDE2000 difference with its
// parts, which references count as greys, and the luminance of linear sRGB.
//
// L*a*b* from linear sRGB (D65): XYZ through the sRGB matrix, Bradford-adapted
// to D50, then L* = 116 f(Y) - 16, a* = 500 (f(X/Xw) - f(Y)), b* = 200 (f(Y) -
// f(Z/Zw)) with f(t) = t^(1/3) above (6/29)^3 and its tangent line below.
//
// CIEDE2000 (CIE 142-2001; Sharma, Wu and Dalal's formulation, kL = kC = kH = 1)
// of a sample against a reference:
//   dE00 = sqrt(dL^2 + dC^2 + dH^2 + R_T dC dH)
//   dL = (L2 - L1) / S_L,  dC = (C'2 - C'1) / S_C,  dH = dH' / S_H
// where C' and h' are chroma and hue after a* is stretched by 1 + G; the three
// weighted parts are signed: positive when the sample is lighter, more chromatic,
// or turned anticlockwise in hue from the reference.
//
//   const cv::Vec3d lab = spectrova::linear_srgb_to_lab({0.18, 0.18, 0.18});
//   const spectrova::ColourDifference d =
//       spectrova::delta_e_2000({50.0, 0.0, 0.0}, lab);
//   if (spectrova::is_neutral(lab)) { /* a grey */ }
//   double y = spectrova::luminance({0.2, 0.3, 0.4});
//
// Nothing here throws; a non-finite input gives a non-finite result.
#pragma once

#include <array>
#include <opencv2/core.hpp>

#include "spectrova/export.hpp"

namespace spectrova {

// A reference at most this far from the achromatic axis (chroma sqrt(a*^2 +
// b*^2)) is one of the chart's greys: the fit pulls such patches to neutral
// and the quality checks read white balance and tone order from them. The
// 24-patch chart's six greys lie within 1.4 of the axis, its least chromatic
// colour 19.5 away.
inline constexpr double kNeutralChroma = 2.5;

// Relative luminance Y of linear sRGB (D65), the middle row of the sRGB to XYZ
// matrix (IEC 61966-2-1).
inline constexpr std::array<double, 3> kLuminanceWeights = {0.2126729, 0.7151522, 0.0721750};

// CIEDE2000 and its three signed weighted parts (dL'/S_L, dC'/S_C, dH'/S_H).
struct ColourDifference {
  double total = 0.0;
  double lightness = 0.0;
  double chroma = 0.0;
  double hue = 0.0;
};

// Whether a reference L*a*b* is a grey: chroma at most kNeutralChroma.
SPECTROVA_API bool is_neutral(const cv::Vec3d& reference_lab);

// kLuminanceWeights applied to a linear sRGB triple.
SPECTROVA_API double luminance(const cv::Vec3d& linear_srgb);

// Linear sRGB (D65) to L*a*b* (D50) and back, Bradford adaptation; the
// conversion the fit minimises its error in.
SPECTROVA_API cv::Vec3d linear_srgb_to_lab(const cv::Vec3d& linear_srgb);
SPECTROVA_API cv::Vec3d lab_to_linear_srgb(const cv::Vec3d& lab);

// CIEDE2000 of sample against reference, both L*a*b*.
SPECTROVA_API ColourDifference delta_e_2000(const cv::Vec3d& reference, const cv::Vec3d& sample);

}  // namespace spectrova
