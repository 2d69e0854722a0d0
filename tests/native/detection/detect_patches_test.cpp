// The chart detector searching a reduced copy of a large photograph finds what
// it finds at full size: the same patches, the same means to a fraction of a
// level, and the same calibration.
#include "detection/detect_patches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/mcc.hpp>
#include <string>
#include <vector>

#include "chart_renderer.hpp"
#include "colour_difference.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/solver.hpp"
#include "test_photos.hpp"

namespace spectrova::detail {
namespace {

std::vector<PatchStatistics> detect_at(const cv::Mat& photo, int short_side) {
  return detect_patches(photo, 1.0, 0.01f, 0.99f, ChartType::MCC24, nullptr, short_side);
}

cv::Mat enlarged(const cv::Mat& photo) {
  cv::Mat out;
  cv::resize(photo, out, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  return out;
}

cv::Mat scene(cv::Size size, double fill, double tilt) {
  testing::ChartScene s = testing::default_scene(size);
  s.box = testing::centred_box(size, fill, tilt);
  return testing::render_chart(s);
}

TEST(DetectPatches, AReducedSearchFindsWhatTheFullSizeOneFinds) {
  const std::string photos = std::string(SPECTROVA_TEST_DATA_DIR) + "/photos/";
  struct Case {
    std::string name;
    cv::Mat photo;
    size_t records = 24;
    // Mean CIEDE2000 between the calibrations of the two searches.
    double calibration_tolerance = 0.05;
  };
  // On the real JPEGs the two searches may put a polygon a pixel apart, which
  // moves its mean by at most a few tenths of a level but its textured patch's
  // reliability by a few percent, and the fit, which weighs patches by it, by
  // up to a quarter (the hand-held photograph; the on-sheet one stays near
  // 0.05): as much as the full-size search moves it between two enlargements
  // of the photograph 1% apart (bench_reduced_search).
  const std::vector<Case> cases = {
      {"real, enlarged to 3060 x 4080", enlarged(cv::imread(photos + "chart-on-sheet-rotated.jpg")),
       24, 0.1},
      // Its yellow and cyan patches are clipped and yield no record.
      {"real, hand-held, enlarged to 4096 x 3072",
       enlarged(enlarged(cv::imread(photos + "chart-hand-held.jpg"))), 22, 0.3},
      {"rendered, 4000 x 3000", scene({4000, 3000}, 0.6, 0.06)},
      {"rendered, tilted", scene({3000, 2000}, 0.5, 0.25)},
      {"rendered, small chart in 6000 x 4000", scene({6000, 4000}, 0.12, 0.06)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.photo.empty()) << c.name;
    const std::vector<PatchStatistics> full = detect_at(c.photo, 0);
    const std::vector<PatchStatistics> reduced = detect_at(c.photo, kDetectionShortSide);
    ASSERT_EQ(full.size(), c.records) << c.name;
    ASSERT_EQ(reduced.size(), full.size()) << c.name;
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(reduced[i].chart_index, full[i].chart_index) << c.name;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(reduced[i].mean[k], full[i].mean[k], 0.5 / 255.0) << c.name << " " << i;
      }
    }
    for (const std::string& model : Solver::model_names()) {
      EXPECT_LT(testing::calibration_difference(full, reduced, model), c.calibration_tolerance)
          << c.name << " " << model;
    }
  }
}

// The outline (model box) of the chart the bare detector finds; empty if none.
std::vector<cv::Point2f> detector_box(const cv::Mat& photo) {
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  if (!detector->process(photo, cv::mcc::MCC24, 1, false, cv::mcc::DetectorParameters::create()))
    return {};
  return detector->getListColorChecker().front()->getBox();
}

cv::Mat jpeg_round_trip(const cv::Mat& photo) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", photo, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// A small chart in a large photograph is where the detector sees it at full
// size, whatever the reduced copy made of it: every record's centre lies inside
// the chart's outline. The hand-held photograph pasted into a grey frame and
// saved as a JPEG is one the reduced copy finds stretched over the background.
TEST(DetectPatches, ASmallChartInALargeFrameLiesWhereTheDetectorSeesIt) {
  const cv::Mat hand_held = testing::hand_held_photo();
  ASSERT_FALSE(hand_held.empty());
  const std::vector<cv::Point2f> hand_held_box = detector_box(hand_held);
  ASSERT_EQ(hand_held_box.size(), 4u);
  struct Case {
    std::string name;
    cv::Size size;
    cv::Point offset;  // of the hand-held photograph, or of a rendered chart from the centre
    double fill;       // of a rendered chart; 0 for the hand-held photograph
    size_t records;
  };
  const std::vector<Case> cases = {
      {"photograph, middle of 4000 x 3000", {4000, 3000}, {1488, 1116}, 0.0, 22},
      {"photograph, top left of 4000 x 3000", {4000, 3000}, {0, 0}, 0.0, 22},
      {"photograph, bottom right of 6000 x 4000", {6000, 4000}, {4976, 3232}, 0.0, 22},
      {"photograph, middle of 2600 x 1950", {2600, 1950}, {788, 591}, 0.0, 22},
      {"rendered, middle of 4000 x 3000", {4000, 3000}, {0, 0}, 0.08, 24},
      {"rendered, off the middle of 4000 x 3000", {4000, 3000}, {-1400, 900}, 0.06, 24},
      {"rendered, corner of 6000 x 4000", {6000, 4000}, {2500, -1600}, 0.05, 24},
  };
  for (const Case& c : cases) {
    cv::Mat photo;
    std::vector<cv::Point2f> outline;
    if (c.fill == 0.0) {
      photo = cv::Mat(c.size, CV_8UC3, cv::Scalar::all(128));
      hand_held.copyTo(photo(cv::Rect(c.offset, hand_held.size())));
      photo = jpeg_round_trip(photo);
      for (const cv::Point2f& p : hand_held_box) outline.push_back(p + cv::Point2f(c.offset));
    } else {
      testing::ChartScene scene = testing::default_scene(c.size);
      scene.box = testing::centred_box(c.size, c.fill, 0.06);
      for (cv::Point2f& p : scene.box) p += cv::Point2f(c.offset);
      photo = testing::render_chart(scene);
      outline.assign(scene.box.begin(), scene.box.end());
    }
    const std::vector<PatchStatistics> patches = detect(photo);
    EXPECT_GE(patches.size(), c.records) << c.name;
    for (const PatchStatistics& patch : patches) {
      const cv::Point2f centre(static_cast<float>(patch.center.first * c.size.width),
                               static_cast<float>(patch.center.second * c.size.height));
      EXPECT_GT(cv::pointPolygonTest(outline, centre, false), 0.0)
          << c.name << ": position " << patch.chart_index << " at " << centre;
    }
  }
}

}  // namespace
}  // namespace spectrova::detail
