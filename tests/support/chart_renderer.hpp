// Renders photographs of the 24-patch chart with known ground truth: each
// patch is drawn with the camera values a known camera records for its
// reference colour, under a perspective view, then blurred, given noise and
// quantised to 8-bit (or 16-bit) BGR like a camera's output.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "known_camera.hpp"

namespace spectrova::testing {

struct ChartScene {
  cv::Size size{1024, 768};
  // Where the chart's model box lands in the photograph, in pixels: top-left,
  // top-right, bottom-right, bottom-left.
  std::array<cv::Point2f, 4> box{};
  // Camera values R, G, B on [0, 1] of the 24 patches, in chart order.
  std::vector<cv::Vec3d> patches;
  // The chart's black frame and the background, camera values R, G, B.
  cv::Vec3d frame{0.05, 0.05, 0.05};
  cv::Vec3d background_top{0.62, 0.58, 0.52};
  cv::Vec3d background_bottom{0.32, 0.30, 0.34};
  double blur_sigma = 1.0;   // pixels; 0 for none
  double noise_sigma = 2.0;  // standard deviation in 8-bit levels; 0 for none
  std::uint64_t seed = 1;
  // CV_8U or CV_16U. Both depths quantise the same blurred, noisy picture, so
  // the two renders of one scene differ only by their rounding.
  int depth = CV_8U;
};

// The camera values of the 24 patches as camera records them at exposure,
// clipped to [0, 1].
std::vector<cv::Vec3d> recorded_patches(const KnownCamera& camera, double exposure = 1.0);

// A chart box centred in a frame of the given size, fill times the frame's
// width wide, its right side shortened by tilt of its height for perspective.
std::array<cv::Point2f, 4> centred_box(cv::Size size, double fill = 0.6, double tilt = 0.06);

// A scene of the given size with the chart centred and the patches of the
// gamma-encoded known camera at exposure 1.
ChartScene default_scene(cv::Size size = {1024, 768});

// The photograph, CV_8UC3 (or CV_16UC3) in B, G, R order.
cv::Mat render_chart(const ChartScene& scene);

// The full cell of every patch as drawn, in pixels, in chart order.
std::vector<std::array<cv::Point2f, 4>> rendered_cells(const ChartScene& scene);

}  // namespace spectrova::testing
