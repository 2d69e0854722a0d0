// Where a photograph's dark pixels stop saying anything: its own noise.
//
// A 16-bit or linear photograph (a raw file developed linearly, a chart a few
// stops under) records its dark patches tens to hundreds of levels above its
// noise, far below the 1% of full scale that suits an 8-bit JPEG; there the
// floor under which a pixel counts as dark is set by the noise measured in the
// photograph itself.
//
//   sigma = 1.4826 median |p(x + 1, y) - p(x, y)| / sqrt(2)   per channel, on [0, 1]
//   floor = min(0.01, max(kNoiseFloorMultiple * max_c sigma_c, one level))
//
// Neighbouring pixels of a flat area differ by noise alone, so the median of
// their differences measures it whatever the picture shows (edges are few).
#pragma once

#include <opencv2/core.hpp>

namespace spectrova::detail {

// A pixel's channel within this many times the noise of black says nothing of
// the patch: at 4 sigma, 3 in 100 000 pixels of a black patch's noise rise above.
inline constexpr double kNoiseFloorMultiple = 4.0;

// The largest channel's noise sigma of an 8- or 16-bit photograph (3 or 4
// channels), on the [0, 1] scale; 0 for one without two pixels side by side.
double photograph_noise(const cv::Mat& image);

// The lower threshold a 16-bit or linear photograph's pixels are sampled
// with: kNoiseFloorMultiple times its noise, at least one level and at most
// default_floor.
float noise_floor(const cv::Mat& image, float default_floor);

}  // namespace spectrova::detail
