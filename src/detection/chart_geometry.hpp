// Where the patches of a chart lie, as the mcc detector models the charts: a
// box of cells on a regular grid, cells numbered row by row from the top-left.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

#include "spectrova/records.hpp"

namespace spectrova::detail {

// A chart's grid of square cells 2.5 units wide on a pitch of 2.75 units, the
// first cell's top-left corner at (0.25, 0.25).
struct ChartLayout {
  int columns;
  int rows;

  int patch_count() const { return columns * rows; }
  // Corners of the model box: top-left, top-right, bottom-right, bottom-left.
  std::array<cv::Point2f, 4> box() const;
  // Corners of cell index in the same order.
  std::array<cv::Point2f, 4> cell(int index) const;
};

// 14 x 10 cells for SG140, 6 x 4 for any other value.
ChartLayout chart_layout(ChartType chart_type);

// Maps point from the model box to the quadrilateral box, in single precision
// as the detector does.
cv::Point2f map_point(const cv::Matx33f& transform, const cv::Point2f& point);

// The four corners of every patch, patch after patch in chart order, for a chart
// whose model box the detector found at box (four corners, in the model box's
// corner order): each cell mapped into the image and shrunk to half its size
// about the mean of its corners. This is what newer detectors return from
// CChecker::getColorCharts.
std::vector<cv::Point2f> patch_corners_from_box(const std::vector<cv::Point2f>& box,
                                                const ChartLayout& layout);

// The same for a chart whose model coordinates transform maps into the
// photograph.
std::vector<cv::Point2f> patch_corners_from_transform(const cv::Matx33f& transform,
                                                      const ChartLayout& layout);

// The chart's outline: the outer corners of its four corner patches (top-left,
// top-right, bottom-right, bottom-left), from corners as patch_corners_from_box
// returns them.
std::array<cv::Point2f, 4> chart_outline(const std::vector<cv::Point2f>& corners,
                                         const ChartLayout& layout);

// Whether corners outline a chart that a photograph of size can show: a convex
// quadrilateral, each corner inside the photograph, no side shorter than a
// third of the opposite one. A detector that mistakes the background for part
// of a small chart returns a box stretched across it, often beyond the frame.
bool plausible_outline(const std::vector<cv::Point2f>& corners, const ChartLayout& layout,
                       cv::Size size);

}  // namespace spectrova::detail
