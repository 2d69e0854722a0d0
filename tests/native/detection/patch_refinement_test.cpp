// The patches themselves place the chart: started from a box several pixels
// off, the refinement finds the cells where they were drawn.
#include "detection/patch_refinement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chart_renderer.hpp"

namespace spectrova::detail {
namespace {

// The box moved by offset and grown by scale about its middle.
std::vector<cv::Point2f> moved_box(const std::array<cv::Point2f, 4>& box, cv::Point2f offset,
                                   float scale) {
  cv::Point2f middle(0.0f, 0.0f);
  for (const cv::Point2f& p : box) middle += p * 0.25f;
  std::vector<cv::Point2f> moved;
  for (const cv::Point2f& p : box) moved.push_back(middle + (p - middle) * scale + offset);
  return moved;
}

// The largest distance from a patch's centre to the centre of its drawn cell.
double worst_centre_error(const std::vector<cv::Point2f>& corners,
                          const std::vector<std::array<cv::Point2f, 4>>& cells) {
  double worst = 0.0;
  for (size_t i = 0; i < cells.size(); ++i) {
    cv::Point2f found(0.0f, 0.0f), drawn(0.0f, 0.0f);
    for (int k = 0; k < 4; ++k) {
      found += corners[4 * i + k] * 0.25f;
      drawn += cells[i][k] * 0.25f;
    }
    worst = std::max(worst, cv::norm(found - drawn));
  }
  return worst;
}

TEST(PatchRefinement, FindsTheDrawnCellsFromABoxSeveralPixelsOff) {
  const ChartLayout layout = chart_layout(ChartType::MCC24);
  struct Case {
    std::string name;
    cv::Size size;
    double fill, tilt;
    int depth;
    double noise;
  };
  const std::vector<Case> cases = {
      {"8-bit, slight perspective", {1200, 800}, 0.6, 0.06, CV_8U, 2.0},
      {"16-bit, strong perspective", {1600, 1000}, 0.5, 0.25, CV_16U, 2.0},
      {"large cells, measured reduced, noisy", {4000, 3000}, 0.7, 0.1, CV_8U, 8.0},
  };
  for (const Case& c : cases) {
    testing::ChartScene scene = testing::default_scene(c.size);
    scene.box = testing::centred_box(c.size, c.fill, c.tilt);
    scene.depth = c.depth;
    scene.noise_sigma = c.noise;
    const cv::Mat photo = testing::render_chart(scene);
    const std::vector<std::array<cv::Point2f, 4>> cells = testing::rendered_cells(scene);
    const float cell = static_cast<float>(cv::norm(cells[0][1] - cells[0][0]));
    // A start a tenth of a cell off and 2% too large, as a detector may give.
    const std::vector<cv::Point2f> start =
        patch_corners_from_box(moved_box(scene.box, {0.1f * cell, -0.07f * cell}, 1.02f), layout);
    ASSERT_GT(worst_centre_error(start, cells), 0.1 * cell) << c.name;
    std::vector<cv::Point2f> corners = start;
    for (int pass = 0; pass < 2; ++pass) corners = refine_patch_corners(photo, corners, layout);
    EXPECT_LT(worst_centre_error(corners, cells), 0.5 + 0.003 * cell) << c.name;
  }
}

TEST(PatchRefinement, LeavesCornersAloneWhenThePatchesCannotTell) {
  const ChartLayout layout = chart_layout(ChartType::MCC24);
  testing::ChartScene scene = testing::default_scene({1200, 800});
  scene.box = testing::centred_box(scene.size, 0.6, 0.06);
  const std::vector<cv::Point2f> start =
      patch_corners_from_box(std::vector<cv::Point2f>(scene.box.begin(), scene.box.end()), layout);
  // A chart of one grey shows no patch apart from its gaps.
  testing::ChartScene flat = scene;
  for (cv::Vec3d& patch : flat.patches) patch = flat.frame;
  EXPECT_EQ(refine_patch_corners(testing::render_chart(flat), start, layout), start);
  // Cells under 12 pixels across are too small to measure.
  testing::ChartScene tiny = scene;
  tiny.box = testing::centred_box(scene.size, 0.05, 0.0);
  const std::vector<cv::Point2f> small =
      patch_corners_from_box(std::vector<cv::Point2f>(tiny.box.begin(), tiny.box.end()), layout);
  EXPECT_EQ(refine_patch_corners(testing::render_chart(tiny), small, layout), small);
  // Fewer corners than the layout's patches are given back as they are, and
  // so are corners of no chart in the photograph (far outside, not numbers).
  const cv::Mat photo = testing::render_chart(scene);
  const std::vector<cv::Point2f> few(start.begin(), start.begin() + 8);
  EXPECT_EQ(refine_patch_corners(photo, few, layout), few);
  std::vector<cv::Point2f> far = start;
  far[5].x = 1e9f;
  EXPECT_EQ(refine_patch_corners(photo, far, layout), far);
  std::vector<cv::Point2f> undefined = start;
  undefined[7].y = std::numeric_limits<float>::quiet_NaN();
  const std::vector<cv::Point2f> back = refine_patch_corners(photo, undefined, layout);
  EXPECT_TRUE(std::isnan(back[7].y));
}

}  // namespace
}  // namespace spectrova::detail
