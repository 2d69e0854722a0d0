/*
 * Checks that detail::PatchSampler returns exactly the samples, in the same order, as a plain
 * reference procedure: fill a whole-image mask for the quadrilateral, scan its bounding rectangle
 * clipped to the image row by row, and keep pixels whose three RGB values all lie strictly between
 * the thresholds. A sampler is built once per image and threshold pair, then asked for each
 * polygon. The cases are detected patches on a hand-held photograph and on rendered 8- and 16-bit
 * charts, random quadrilaterals crossing the image edges on 3- and 4-channel images, and single
 * rows of values at each threshold's boundary.
 */
#include "detection/patch_sampler.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/mcc.hpp>

#include "chart_renderer.hpp"
#include "detection/chart_geometry.hpp"
#include "test_photos.hpp"

namespace spectrova {
namespace {

using Polygon = std::array<cv::Point, 4>;
using Samples = std::vector<cv::Vec3d>;

// The plain procedure the sampler must reproduce: the whole photograph as RGB
// doubles, a whole-image mask per patch, the bounding rectangle scanned row by row.
Samples plain_samples(const cv::Mat& rgb, const Polygon& polygon, float lower, float upper) {
  cv::Mat mask = cv::Mat::zeros(rgb.size(), CV_8U);
  cv::fillConvexPoly(mask, polygon.data(), 4, cv::Scalar(255), cv::LINE_8, 0);
  // The intersection with the image rectangle keeps the scan inside the image when a polygon
  // reaches past an edge.
  const cv::Rect region = cv::boundingRect(std::vector<cv::Point>(polygon.begin(), polygon.end())) &
                          cv::Rect(0, 0, rgb.cols, rgb.rows);
  Samples samples;
  for (int y = region.y; y < region.y + region.height; ++y) {
    for (int x = region.x; x < region.x + region.width; ++x) {
      const cv::Vec3d& v = rgb.at<cv::Vec3d>(y, x);
      bool accepted = mask.at<uchar>(y, x) != 0;
      // A pixel is kept only if every channel passes both strict bounds, so one value on a bound
      // rejects the whole pixel.
      for (int c = 0; c < 3; ++c) {
        accepted =
            accepted && static_cast<double>(lower) < v[c] && v[c] < static_cast<double>(upper);
      }
      if (accepted) samples.push_back(v);
    }
  }
  return samples;
}

cv::Mat as_rgb_doubles(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  // Scales by the depth's peak, so 255 in 8 bits and 65535 in 16 bits both become 1.0.
  rgb.convertTo(rgb, CV_64F, bgr.depth() == CV_16U ? 1.0 / 65535.0 : 1.0 / 255.0, 0.0);
  return rgb;
}

// The patch polygons the detector's box gives, as integer points.
std::vector<Polygon> detected_patches(const cv::Mat& photo) {
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  EXPECT_TRUE(
      detector->process(photo, cv::mcc::MCC24, 1, false, cv::mcc::DetectorParameters::create()));
  const std::vector<cv::Point2f> corners = detail::patch_corners_from_box(
      detector->getListColorChecker().front()->getBox(), detail::chart_layout(ChartType::MCC24));
  std::vector<Polygon> polygons(corners.size() / 4);
  for (size_t i = 0; i < corners.size(); ++i) {
    // Corners come four per patch (i / 4 is the patch, i % 4 the corner), and the cast truncates,
    // so 12.9 becomes 12.
    polygons[i / 4][i % 4] =
        cv::Point(static_cast<int>(corners[i].x), static_cast<int>(corners[i].y));
  }
  return polygons;
}

TEST(PatchSampler, SameSamplesAsThePlainProcedureOnPhotographs) {
  testing::ChartScene bright = testing::default_scene({900, 700});
  bright.patches = testing::recorded_patches(testing::KnownCamera(), 1.6);  // some clipped
  testing::ChartScene bright16 = bright;
  bright16.depth = CV_16U;
  const std::vector<cv::Mat> photos = {
      testing::hand_held_photo(), testing::render_chart(testing::default_scene()),
      testing::render_chart(bright), testing::render_chart(bright16)};
  // The narrower pair rejects far more pixels, testing the bounds on real data rather than only
  // near black and white.
  const std::vector<std::pair<float, float>> thresholds = {{0.01f, 0.99f}, {0.2f, 0.6f}};
  for (size_t p = 0; p < photos.size(); ++p) {
    const cv::Mat rgb = as_rgb_doubles(photos[p]);
    cv::Mat view = photos[p];
    // The detector runs on an 8-bit view (65535 / 257 = 255), while the sampler still gets the
    // original 16-bit photograph.
    if (view.depth() == CV_16U) photos[p].convertTo(view, CV_8U, 1.0 / 257.0);
    const std::vector<Polygon> polygons = detected_patches(view);
    ASSERT_EQ(polygons.size(), 24u);
    for (const auto& [lower, upper] : thresholds) {
      const detail::PatchSampler sampler(photos[p], lower, upper);
      for (size_t i = 0; i < polygons.size(); ++i) {
        const Samples expected = plain_samples(rgb, polygons[i], lower, upper);
        EXPECT_EQ(sampler.sample(polygons[i]), expected)
            << "photo " << p << " patch " << i << " thresholds " << lower << ", " << upper;
      }
    }
  }
}

// Quadrilaterals of every shape, many reaching past the image's edges.
class PatchSamplerAtDepth : public ::testing::TestWithParam<int> {};

TEST_P(PatchSamplerAtDepth, SameSamplesAsThePlainProcedureForPolygonsAcrossTheEdges) {
  const int depth = GetParam();
  for (const int channels : {3, 4}) {
    cv::Mat bgr(31, 47, CV_MAKETYPE(depth, channels));
    cv::RNG rng(7);
    // The exclusive upper bound gives the full range of the depth, including values at 0 and the
    // peak that the thresholds reject.
    rng.fill(bgr, cv::RNG::UNIFORM, 0, depth == CV_16U ? 65536 : 256);
    const cv::Mat rgb = as_rgb_doubles(bgr);
    const detail::PatchSampler sampler(bgr, 0.01f, 0.99f);
    for (int trial = 0; trial < 1000; ++trial) {
      Polygon polygon;
      // The image is 47 by 31, so x in -30..79 and y in -30..59 put many corners outside; shapes
      // may also be crossed or degenerate.
      for (cv::Point& p : polygon) p = cv::Point(rng.uniform(-30, 80), rng.uniform(-30, 60));
      EXPECT_EQ(sampler.sample(polygon), plain_samples(rgb, polygon, 0.01f, 0.99f))
          << channels << " channels " << polygon[0] << polygon[1] << polygon[2] << polygon[3];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EightAndSixteenBits, PatchSamplerAtDepth,
                         ::testing::Values(CV_8U, CV_16U));

TEST(PatchSampler, SixteenBitThresholdsAreStrict) {
  // With the default thresholds a 16-bit value from 656 to 64879 is accepted.
  const std::vector<std::pair<ushort, bool>> cases = {{655, false},   {656, true},  {64879, true},
                                                      {64880, false}, {0, false},   {65535, false},
                                                      {32768, true},  {257, false}, {771, true}};
  cv::Mat bgr(1, static_cast<int>(cases.size()), CV_16UC3);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The value under test in one channel at a time: red, green, blue in turn.
    cv::Vec3w pixel(30000, 30000, 30000);
    pixel[i % 3] = cases[i].first;
    bgr.at<cv::Vec3w>(0, static_cast<int>(i)) = pixel;
  }
  const int right = bgr.cols - 1;
  // With two corners repeated, the quadrilateral collapses to the segment along row 0, so every
  // pixel of that row is in the mask, left to right.
  const Samples samples =
      detail::PatchSampler(bgr, 0.01f, 0.99f).sample({{{0, 0}, {right, 0}, {right, 0}, {0, 0}}});
  Samples expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].second) continue;
    const cv::Vec3w& bgr_pixel = bgr.at<cv::Vec3w>(0, static_cast<int>(i));
    // The stored pixel is BGR, so it is reversed here to match the sampler's RGB output.
    expected.emplace_back(bgr_pixel[2] / 65535.0, bgr_pixel[1] / 65535.0, bgr_pixel[0] / 65535.0);
  }
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(samples[i][c], expected[i][c], 1e-15) << i;
  }
}

// For 8 bits, 0.01 × 255 = 2.55 and 0.99 × 255 = 252.45, so 2 and 253 are rejected while 3 and 252
// are kept.
TEST(PatchSampler, ThresholdsAreStrictAndChannelsComeOutRgb) {
  struct Case {
    cv::Vec3b bgr;
    bool accepted;
  };
  // With the default thresholds an 8-bit value from 3 to 252 is accepted.
  const std::vector<Case> cases = {{{3, 3, 3}, true},        {{252, 252, 252}, true},
                                   {{2, 100, 100}, false},   {{100, 2, 100}, false},
                                   {{100, 100, 2}, false},   {{253, 100, 100}, false},
                                   {{100, 100, 253}, false}, {{0, 0, 0}, false},
                                   {{255, 255, 255}, false}, {{10, 20, 30}, true}};
  cv::Mat bgr(2, static_cast<int>(cases.size()), CV_8UC3);
  for (size_t i = 0; i < cases.size(); ++i) {
    bgr.at<cv::Vec3b>(0, static_cast<int>(i)) = cases[i].bgr;
    // The second row holds values that would all be accepted, so any of them in the result would
    // show the sampler reading beyond row 0.
    bgr.at<cv::Vec3b>(1, static_cast<int>(i)) = cv::Vec3b(200, 200, 200);
  }
  const int right = bgr.cols - 1;
  const Samples samples =
      detail::PatchSampler(bgr, 0.01f, 0.99f).sample({{{0, 0}, {right, 0}, {right, 0}, {0, 0}}});
  Samples expected;
  for (const Case& c : cases) {
    if (c.accepted) expected.emplace_back(c.bgr[2] / 255.0, c.bgr[1] / 255.0, c.bgr[0] / 255.0);
  }
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(samples[i][c], expected[i][c], 1e-15) << i;
  }
}

}  // namespace
}  // namespace spectrova
