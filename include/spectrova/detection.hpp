// Chart detection and patch sampling: finds a ColorChecker in an 8-bit or
// 16-bit BGR photograph with OpenCV's mcc detector and measures every patch.
//
// The detector always works on 8 bits: a 16-bit photograph (CV_16UC3) is shown
// to it as its 8-bit view, value / 257 rounded, while the samples are read from
// the 16-bit data, value / 65535, so that both depths measure on one [0, 1]
// scale with the same thresholds. A dark photograph, whose 99th percentile
// channel value p lies below half of full scale (a linear one as raw files are
// developed, or one underexposed), is shown to it, at either depth, as
//
//   view = 255 * srgb(min(1, value / p)),   srgb the sRGB encoding curve,
//
// which finds a linear chart several stops under; the samples are still read
// from the photograph's own values.
//
// A photograph at least 2,000 pixels high (and wide) is searched on a copy
// reduced to 1,000, and the chart found there placed on the photograph; a
// chart whose outline there is not a convex quadrilateral inside the frame, no
// side under a third of its opposite, is searched on the photograph itself,
// and a small one again at full resolution in a crop around it (or, when that
// crop shows none, on the photograph itself). So the chart lies where the
// detector finds it on the photograph at full size.
//
// Where the patches lie is then measured on the photograph itself, at full
// resolution: each patch's centroid (the connected region around its middle
// within half its contrast with the gaps around it), and a homography from the
// chart's cell centres to those centroids, fitted robustly, places every
// patch's quadrilateral (half its cell, about its centre). Patches too close to
// the gaps (the black one) or merged with a neighbour take no part; with fewer
// than 12 measured, cells under 12 pixels, or a fit that would move a patch
// out of the cell the detector placed it in, the detector's placement stays.
// The detector misplaces a chart by a few pixels, differently at every scale;
// the centroids place it to about a pixel.
//
// For each patch, the pixels inside its quadrilateral whose three channels all
// lie strictly between lower_threshold and upper_threshold (on the [0, 1]
// scale) are kept, row by row from the top. A patch with fewer than 10 such
// pixels is left out; every other patch yields a record with the mean,
// covariance (divisor n - 1, plus 1e-6 on the diagonal), centre, samples,
// normality battery at 0.01, reliability and the reference L*a*b* of its chart
// position. With censored = true, a patch left with too few such pixels still
// yields a record when at least 10 of its pixels have two channels accepted and
// the third past one threshold (or within): that channel is censored
// (PatchStatistics::censored, +1 clipped, -1 crushed), and its mean, over the
// same pixels, only a bound of the patch's true value. JPEG photographs lose
// the chart's most saturated patches so (yellow's blue, cyan's red at 0);
// they still carry two channels. Such a record fails the normality battery
// (its censored channel's Shapiro verdict included): a channel held at its
// bound is no normal one. Records with a full set of accepted pixels
// are the same either way. With the default thresholds an 8-bit value from 3
// to 252 is kept, a 16-bit value from 656 to 64879.
//
//   cv::Mat photo = cv::imread("chart.jpg");               // BGR, 8 bits
//   // or cv::imread("chart.tif", cv::IMREAD_UNCHANGED)    // BGR, 16 bits
//   std::vector<spectrova::PatchStatistics> patches = spectrova::detect(photo);
//   spectrova::Solver solver;
//   if (!patches.empty()) solver.solve(patches);
//
// No chart or too few corners give an empty list. detect refuses, with
// std::invalid_argument, arguments that would make every record wrong:
// "exposure must be a finite number above 0.", "lower_threshold and
// upper_threshold must be finite, lower_threshold < upper_threshold.",
// "reference_lab must hold N entries for the N-patch chart; it holds M." (a
// list of another length than the chart's N patches), "reference_lab must hold
// 140 entries for the 140-patch chart; none given." (that chart has no
// built-in table), "reference_lab holds a non-finite value.". Errors that OpenCV raises pass
// through. The image is CV_8UC3 or CV_16UC3; 10-, 12- or 14-bit data held in
// 16 bits must be scaled to the full 16-bit range first (the thresholds and
// the [0, 1] scale read a 16-bit value v as v / 65535).
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "spectrova/export.hpp"
#include "spectrova/records.hpp"

namespace spectrova {

// Detects one chart and returns a record per usable patch, in chart order.
// custom_reference, one L*a*b* (D50) entry per patch of the chart in chart
// order (read_reference, reference.hpp, reads a chart's measured file), replaces
// the built-in table of the 24-patch chart. missing, when
// given, receives a MissingPatch (records.hpp) for every chart position of a
// found chart that yields no record, saying why. censored makes records of
// patches with one channel clipped or crushed (above); calibrate asks for them.
SPECTROVA_API std::vector<PatchStatistics> detect(
    const cv::Mat& image, double exposure = 1.0, float lower_threshold = 0.01f,
    float upper_threshold = 0.99f, ChartType chart_type = ChartType::MCC24,
    const std::vector<cv::Vec<double, 3>>* custom_reference = nullptr,
    std::vector<MissingPatch>* missing = nullptr, bool censored = false);

}  // namespace spectrova
