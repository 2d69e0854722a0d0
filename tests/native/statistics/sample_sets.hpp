// Small three-dimensional sample sets with known test results.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace spectrova::testing {

// The eight corners of the cube [-1, 1]^3; with mean 0 and covariance (8/7) I
// the covariance rescaled to divisor n is the identity.
inline std::vector<cv::Vec3d> cube_corners() {
  std::vector<cv::Vec3d> corners;
  for (int i = 0; i < 8; ++i) {
    corners.emplace_back(i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0);
  }
  return corners;
}

inline cv::Matx33d cube_covariance() { return cv::Matx33d::eye() * (8.0 / 7.0); }

// An asymmetric set with a repeated sample, used with its own mean and
// covariance (divisor n - 1).
inline std::vector<cv::Vec3d> eight_samples() {
  return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {3, 0, 0}, {0, 0, 0}, {0, 2, 0}};
}

// Four samples that span space, with an asymmetric spread.
inline std::vector<cv::Vec3d> four_samples() {
  return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}

inline cv::Vec3d sample_mean(const std::vector<cv::Vec3d>& samples) {
  cv::Vec3d sum(0.0, 0.0, 0.0);
  for (const cv::Vec3d& x : samples) sum += x;
  return sum * (1.0 / static_cast<double>(samples.size()));
}

inline cv::Matx33d sample_covariance(const std::vector<cv::Vec3d>& samples) {
  const cv::Vec3d mean = sample_mean(samples);
  cv::Matx33d sum = cv::Matx33d::zeros();
  for (const cv::Vec3d& x : samples) sum += (x - mean) * (x - mean).t();
  return sum * (1.0 / static_cast<double>(samples.size() - 1));
}

}  // namespace spectrova::testing
