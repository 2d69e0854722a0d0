#include "detection/chart_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgproc.hpp>
#include <opencv2/mcc.hpp>

#include "chart_renderer.hpp"
#include "test_photos.hpp"

namespace spectrova {
namespace {

cv::Ptr<cv::mcc::CChecker> find_chart(const cv::Mat& photo) {
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  if (!detector->process(photo, cv::mcc::MCC24, 1, false, cv::mcc::DetectorParameters::create())) {
    return nullptr;
  }
  return detector->getListColorChecker().front();
}

TEST(ChartLayout, GridOfEachChart) {
  struct Case {
    ChartType type;
    int columns, rows;
    float width, height;
  };
  const std::vector<Case> cases = {{ChartType::MCC24, 6, 4, 16.75f, 11.25f},
                                   {ChartType::SG140, 14, 10, 38.75f, 27.75f},
                                   {static_cast<ChartType>(2), 6, 4, 16.75f, 11.25f}};
  for (const Case& c : cases) {
    const detail::ChartLayout layout = detail::chart_layout(c.type);
    EXPECT_EQ(layout.patch_count(), c.columns * c.rows);
    EXPECT_EQ(layout.box()[2], cv::Point2f(c.width, c.height));
    // The last cell's bottom-right corner sits 0.25 inside the box.
    const std::array<cv::Point2f, 4> last = layout.cell(layout.patch_count() - 1);
    EXPECT_FLOAT_EQ(last[2].x, c.width - 0.25f);
    EXPECT_FLOAT_EQ(last[2].y, c.height - 0.25f);
  }
  // The second cell of the second row: top-left, top-right, bottom-right, bottom-left.
  const std::array<cv::Point2f, 4> cell = detail::chart_layout(ChartType::MCC24).cell(7);
  const std::array<cv::Point2f, 4> expected{cv::Point2f(3.0f, 3.0f), cv::Point2f(5.5f, 3.0f),
                                            cv::Point2f(5.5f, 5.5f), cv::Point2f(3.0f, 5.5f)};
  EXPECT_EQ(cell, expected);
}

TEST(PatchCornersFromBox, HalfOfEachCellAboutItsCentre) {
  const detail::ChartLayout layout = detail::chart_layout(ChartType::MCC24);
  // A box twice the model's size, moved by (10, 20): an affine map, exact in floats.
  std::vector<cv::Point2f> box;
  for (const cv::Point2f& p : layout.box()) box.push_back(p * 2.0f + cv::Point2f(10.0f, 20.0f));
  const std::vector<cv::Point2f> corners = detail::patch_corners_from_box(box, layout);
  ASSERT_EQ(corners.size(), 96u);
  // Cell 7 spans (3, 3) to (5.5, 5.5): mapped to (16, 26)..(21, 31), halved about (18.5, 28.5).
  const std::vector<cv::Point2f> expected{
      {17.25f, 27.25f}, {19.75f, 27.25f}, {19.75f, 29.75f}, {17.25f, 29.75f}};
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(corners[28 + j].x, expected[j].x, 1e-4) << j;
    EXPECT_NEAR(corners[28 + j].y, expected[j].y, 1e-4) << j;
  }
  EXPECT_TRUE(detail::patch_corners_from_box({}, layout).empty());
}

// The computed patches of a rendered chart lie inside the cells as drawn.
TEST(PatchCornersFromBox, LandInsideTheRenderedPatches) {
  struct Case {
    cv::Size size;
    double fill, tilt, blur, noise;
  };
  const std::vector<Case> cases = {{{1024, 768}, 0.6, 0.06, 1.0, 2.0},
                                   {{800, 800}, 0.8, 0.0, 0.5, 1.0},
                                   {{1600, 900}, 0.45, 0.12, 1.5, 4.0}};
  for (const Case& c : cases) {
    testing::ChartScene scene = testing::default_scene(c.size);
    scene.box = testing::centred_box(c.size, c.fill, c.tilt);
    scene.blur_sigma = c.blur;
    scene.noise_sigma = c.noise;
    const cv::Ptr<cv::mcc::CChecker> chart = find_chart(testing::render_chart(scene));
    ASSERT_TRUE(chart) << c.size;
    const std::vector<cv::Point2f> corners =
        detail::patch_corners_from_box(chart->getBox(), detail::chart_layout(ChartType::MCC24));
    const std::vector<std::array<cv::Point2f, 4>> cells = testing::rendered_cells(scene);
    ASSERT_EQ(corners.size(), 4 * cells.size());
    for (size_t i = 0; i < corners.size(); ++i) {
      const std::array<cv::Point2f, 4>& cell = cells[i / 4];
      const std::vector<cv::Point2f> contour(cell.begin(), cell.end());
      // At least a pixel inside the drawn cell.
      EXPECT_GT(cv::pointPolygonTest(contour, corners[i], true), 1.0)
          << c.size << " patch " << i / 4 << " corner " << i % 4;
    }
  }
}

// On the real photograph the computed patches measure what the detector itself
// measured for each patch: the same colours, patch by patch, in the same order.
TEST(PatchCornersFromBox, MatchTheDetectorsOwnPatchColours) {
  const cv::Mat photo = testing::hand_held_photo();
  const cv::Ptr<cv::mcc::CChecker> chart = find_chart(photo);
  ASSERT_TRUE(chart);
  const std::vector<cv::Point2f> corners =
      detail::patch_corners_from_box(chart->getBox(), detail::chart_layout(ChartType::MCC24));
  // One row per patch and channel R, G, B; column 1 holds the mean.
  const cv::Mat measured = chart->getChartsRGB();
  ASSERT_EQ(measured.rows, 72);
  for (int i = 0; i < 24; ++i) {
    std::vector<cv::Point> polygon;
    for (int j = 0; j < 4; ++j) {
      const cv::Point2f& p = corners[4 * i + j];
      polygon.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    }
    cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8U);
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
    const cv::Scalar bgr = cv::mean(photo, mask);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(bgr[2 - c], measured.at<double>(3 * i + c, 1), 2.0)
          << "patch " << i << " channel " << c;
    }
  }
}

#if SPECTROVA_HAVE_GET_COLOR_CHARTS
// Where the detector reports the patch corners itself, the computed ones agree.
TEST(PatchCornersFromBox, AgreeWithTheDetectorsCorners) {
  for (const cv::Mat& photo :
       {testing::hand_held_photo(), testing::render_chart(testing::default_scene())}) {
    const cv::Ptr<cv::mcc::CChecker> chart = find_chart(photo);
    ASSERT_TRUE(chart);
    const std::vector<cv::Point2f> reported = chart->getColorCharts();
    const std::vector<cv::Point2f> computed =
        detail::patch_corners_from_box(chart->getBox(), detail::chart_layout(ChartType::MCC24));
    ASSERT_EQ(computed.size(), reported.size());
    for (size_t i = 0; i < reported.size(); ++i) {
      EXPECT_NEAR(computed[i].x, reported[i].x, 1e-3) << i;
      EXPECT_NEAR(computed[i].y, reported[i].y, 1e-3) << i;
    }
  }
}
#endif

// The outline of a chart a photograph can show, and of boxes a detector returns
// when it mistakes the background beside a small chart for part of it.
TEST(PlausibleOutline, ConvexInsideTheFrameWithNoSideAThirdOfItsOpposite) {
  const detail::ChartLayout layout = detail::chart_layout(ChartType::MCC24);
  const cv::Size frame(4000, 3000);
  struct Case {
    const char* name;
    std::vector<cv::Point2f> box;
    bool plausible;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"upright", {{1000, 1000}, {1670, 1000}, {1670, 1450}, {1000, 1450}}, true},
      {"strong perspective", {{1000, 1000}, {1670, 1150}, {1670, 1300}, {1000, 1450}}, true},
      {"filling the frame", {{-40, -40}, {4040, -40}, {4040, 3040}, {-40, 3040}}, true},
      {"stretched past the frame's left",
       {{1192, 1072}, {2006, 1441}, {2034, 1578}, {-572, 2089}},
       false},
      {"stretched inside the frame",
       {{1300, 1100}, {2000, 1440}, {2030, 1580}, {200, 2000}},
       false},
      {"crossed", {{1000, 1000}, {1670, 1450}, {1670, 1000}, {1000, 1450}}, false},
      {"not a number", {{1000, 1000}, {1670, nan}, {1670, 1450}, {1000, 1450}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        detail::plausible_outline(detail::patch_corners_from_box(c.box, layout), layout, frame),
        c.plausible)
        << c.name;
  }
  EXPECT_FALSE(detail::plausible_outline({}, layout, frame));
}

}  // namespace
}  // namespace spectrova
