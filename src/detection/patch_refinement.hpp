// Where a chart's patches lie, measured at full resolution.
//
// The detector places the chart's box to within a few pixels of the scale it
// searched at, and differently at each scale. The patches themselves say
// where they are far more precisely: each is a square of one colour framed by
// the chart's dark gaps, and the centroid of the pixels that share its colour
// (the connected region around its middle) averages thousands of boundary
// pixels. A homography from the layout's cell centres to those centroids,
// fitted robustly (RANSAC, so that a patch too dark to tell from the gaps, or
// one merged with a neighbour, is left out), then places every patch.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "detection/chart_geometry.hpp"

namespace spectrova::detail {

// corners: the detector's patch corners (four per patch, each patch shrunk to
// half its cell, in chart order). Returns the corners of the same patches,
// shrunk the same way, from the centroids the photograph shows; or corners
// unchanged when too few patches can be measured (fewer than 12, or cells
// under 12 pixels across), or when the fit would move a patch's centre out of
// the cell (the patch grown to twice its size) the detector placed it in.
std::vector<cv::Point2f> refine_patch_corners(const cv::Mat& image,
                                              const std::vector<cv::Point2f>& corners,
                                              const ChartLayout& layout);

}  // namespace spectrova::detail
