/*
 * Builds a chart's cell grid in model units, maps it through a perspective transform into the
 * photograph and judges whether the mapped chart is believable. patch_corners_from_box derives the
 * transform from the model box to the box the detector found and hands it to
 * patch_corners_from_transform. That function's output, four corners per patch in cell order, is
 * what chart_outline and plausible_outline index.
 */
#include "detection/chart_geometry.hpp"

#include <opencv2/imgproc.hpp>

namespace spectrova::detail {
namespace {

constexpr float kCellSize = 2.5f;
constexpr float kPitch = 2.75f;
constexpr float kMargin = 0.25f;

}  // namespace

std::array<cv::Point2f, 4> ChartLayout::box() const {
  // For 6 x 4 the box is 16.75 by 11.25: the last cell's right edge lies at 0.25 + 5 * 2.75 + 2.5
  // = 16.5, leaving the same 0.25 margin as on the left.
  const float width = columns * kPitch + kMargin;
  const float height = rows * kPitch + kMargin;
  return {cv::Point2f(0.0f, 0.0f), cv::Point2f(width, 0.0f), cv::Point2f(width, height),
          cv::Point2f(0.0f, height)};
}

std::array<cv::Point2f, 4> ChartLayout::cell(int index) const {
  // Example: index 7 of a 6-column grid is column 1, row 1, so left = top = 3.0.
  const float left = kMargin + kPitch * static_cast<float>(index % columns);
  const float top = kMargin + kPitch * static_cast<float>(index / columns);
  return {cv::Point2f(left, top), cv::Point2f(left + kCellSize, top),
          cv::Point2f(left + kCellSize, top + kCellSize), cv::Point2f(left, top + kCellSize)};
}

ChartLayout chart_layout(ChartType chart_type) {
  return chart_type == ChartType::SG140 ? ChartLayout{14, 10} : ChartLayout{6, 4};
}

cv::Point2f map_point(const cv::Matx33f& transform, const cv::Point2f& point) {
  const cv::Vec3f mapped = transform * cv::Vec3f(point.x, point.y, 1.0f);
  return {mapped[0] / mapped[2], mapped[1] / mapped[2]};
}

std::vector<cv::Point2f> patch_corners_from_box(const std::vector<cv::Point2f>& box,
                                                const ChartLayout& layout) {
  // getPerspectiveTransform reads exactly four points from each pointer, so a shorter box yields
  // no corners.
  if (box.size() < 4) return {};
  const std::array<cv::Point2f, 4> model = layout.box();
  return patch_corners_from_transform(cv::getPerspectiveTransform(model.data(), box.data()),
                                      layout);
}

std::vector<cv::Point2f> patch_corners_from_transform(const cv::Matx33f& transform,
                                                      const ChartLayout& layout) {
  std::vector<cv::Point2f> corners;
  corners.reserve(4 * static_cast<size_t>(layout.patch_count()));
  for (int i = 0; i < layout.patch_count(); ++i) {
    std::array<cv::Point2f, 4> quad = layout.cell(i);
    cv::Point2f centre(0.0f, 0.0f);
    for (cv::Point2f& p : quad) {
      p = map_point(transform, p);
      centre += p;
    }
    centre /= 4.0f;
    // Moving each corner halfway toward the centre halves the patch's width and height.
    for (const cv::Point2f& p : quad) corners.push_back((p - centre) * 0.5f + centre);
  }
  return corners;
}

std::array<cv::Point2f, 4> chart_outline(const std::vector<cv::Point2f>& corners,
                                         const ChartLayout& layout) {
  // For 6 x 4: corners[0], corners[21] (patch 5 top-right), corners[94] (patch 23 bottom-right),
  // corners[75] (patch 18 bottom-left); corners must hold 4 * patch_count points.
  const size_t last_row = static_cast<size_t>((layout.rows - 1) * layout.columns);
  const size_t last = static_cast<size_t>(layout.patch_count() - 1);
  return {corners[0], corners[4 * static_cast<size_t>(layout.columns - 1) + 1],
          corners[4 * last + 2], corners[4 * last_row + 3]};
}

bool plausible_outline(const std::vector<cv::Point2f>& corners, const ChartLayout& layout,
                       cv::Size size) {
  if (corners.size() < 4 * static_cast<size_t>(layout.patch_count())) return false;
  const std::array<cv::Point2f, 4> outline = chart_outline(corners, layout);
  // The frame runs from the outer edge of the first pixel to the outer edge of the last, with
  // pixel centres at whole coordinates.
  const cv::Rect2f frame(-0.5f, -0.5f, static_cast<float>(size.width),
                         static_cast<float>(size.height));
  for (const cv::Point2f& p : outline) {
    // Written so that a corner that is not a number is outside.
    if (!(p.x >= frame.x && p.y >= frame.y && p.x <= frame.x + frame.width &&
          p.y <= frame.y + frame.height)) {
      return false;
    }
  }
  if (!cv::isContourConvex(std::vector<cv::Point2f>(outline.begin(), outline.end()))) return false;
  // Perspective that shortens a side to a third of the opposite one is beyond
  // what the detector finds a chart under.
  for (int k = 0; k < 2; ++k) {
    const double one = cv::norm(outline[k + 1] - outline[k]);
    // k = 0 compares the top side with the bottom one, k = 1 the right side with the left one.
    const double opposite = cv::norm(outline[(k + 3) % 4] - outline[k + 2]);
    if (one > 3.0 * opposite || opposite > 3.0 * one) return false;
  }
  return true;
}

}  // namespace spectrova::detail
