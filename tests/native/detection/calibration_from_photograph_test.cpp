// From a rendered photograph of a known camera to a calibration that gives
// back the chart's reference colours.
#include <gtest/gtest.h>

#include "chart_renderer.hpp"
#include "colour_difference.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/solver.hpp"

namespace spectrova {
namespace {

TEST(CalibrationFromPhotograph, CalibratedPatchesMatchTheirReferences) {
  const std::vector<PatchStatistics> patches =
      detect(testing::render_chart(testing::default_scene()));
  ASSERT_EQ(patches.size(), 24u);
  Solver solver;
  solver.solve(patches);

  cv::Mat means(1, static_cast<int>(patches.size()), CV_64FC3);
  for (size_t i = 0; i < patches.size(); ++i) {
    means.at<cv::Vec3d>(static_cast<int>(i)) = patches[i].mean;
  }
  const cv::Mat calibrated = solver.infer(means);
  double total = 0.0;
  for (size_t i = 0; i < patches.size(); ++i) {
    const cv::Vec3d rgb = calibrated.at<cv::Vec3d>(static_cast<int>(i));
    const double difference = testing::ciede2000(
        testing::linear_srgb_to_lab({rgb[0], rgb[1], rgb[2]}), patches[i].reference_lab);
    EXPECT_LT(difference, 3.0) << "patch " << i;
    total += difference;
  }
  EXPECT_LT(total / static_cast<double>(patches.size()), 1.0);
}

}  // namespace
}  // namespace spectrova
