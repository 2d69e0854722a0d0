// From a rendered photograph of a known camera to a calibration that gives
// back the chart's reference colours.
#include <gtest/gtest.h>

#include "chart_renderer.hpp"
#include "colour_difference.hpp"
#include "detection/reference_table.hpp"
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

// Mean CIEDE2000 between what the calibration makes of the given camera values
// and the chart's references.
double mean_difference(const Solver& solver, const std::vector<cv::Vec3d>& camera_values) {
  const cv::Mat values(1, static_cast<int>(camera_values.size()), CV_64FC3,
                       const_cast<cv::Vec3d*>(camera_values.data()));
  const cv::Mat calibrated = solver.infer(values);
  const std::vector<cv::Vec3d>& references = detail::default_reference_table();
  double total = 0.0;
  for (size_t i = 0; i < camera_values.size(); ++i) {
    const cv::Vec3d rgb = calibrated.at<cv::Vec3d>(static_cast<int>(i));
    total +=
        testing::ciede2000(testing::linear_srgb_to_lab({rgb[0], rgb[1], rgb[2]}), references[i]);
  }
  return total / static_cast<double>(camera_values.size());
}

// The same noiseless scene at both depths: the two calibrations agree, and the
// 16-bit one, free of the 8-bit rounding, comes closer to the camera that was drawn.
TEST(CalibrationFromPhotograph, SixteenBitRenderCalibratesCloserToTheCamera) {
  testing::ChartScene scene = testing::default_scene();
  scene.noise_sigma = 0.0;
  double difference[2];
  cv::Mat outputs[2];
  for (const int depth : {CV_8U, CV_16U}) {
    scene.depth = depth;
    const std::vector<PatchStatistics> patches = detect(testing::render_chart(scene));
    ASSERT_EQ(patches.size(), 24u);
    Solver solver;
    solver.solve(patches, SolveOptions{false});
    const int d = depth == CV_8U ? 0 : 1;
    difference[d] = mean_difference(solver, scene.patches);
    outputs[d] = solver.infer(cv::Mat(1, 24, CV_64FC3, scene.patches.data()));
  }
  EXPECT_LT(cv::norm(outputs[0], outputs[1], cv::NORM_INF), 0.01);
  // About 0.1 at 8 bits; at 16 bits only the fit's own tolerance is left.
  EXPECT_LT(difference[1], 0.1 * difference[0]) << "8-bit " << difference[0];
}

}  // namespace
}  // namespace spectrova
