// Small three-dimensional sample sets with known test results.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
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

// A patch as a camera's 16-bit data give it: every channel k / 65535, around
// a colour with noise of the given standard deviation in 8-bit levels, the
// green channel correlated with the red one. With a second colour, one sample
// in five lies around it, as on a patch that straddles an edge.
inline std::vector<cv::Vec3d> sixteen_bit_patch(unsigned seed, int n, double noise,
                                                bool edge = false) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, noise / 255.0);
  std::vector<cv::Vec3d> samples(n);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d colour =
        edge && i % 5 == 0 ? cv::Vec3d(0.25, 0.6, 0.65) : cv::Vec3d(0.6, 0.45, 0.3);
    const double red = normal(generator);
    const cv::Vec3d e(red, 0.6 * red + 0.8 * normal(generator), normal(generator));
    for (int c = 0; c < 3; ++c) {
      samples[i][c] = std::round(std::clamp(colour[c] + e[c], 0.0, 1.0) * 65535.0) / 65535.0;
    }
  }
  return samples;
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
