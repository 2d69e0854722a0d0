// A camera with a known response, for building patch records whose ideal
// calibration is known: observed = camera_response^-1(target * exposure / E).
#pragma once

#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "calibration/cielab.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "detection/reference_table.hpp"
#include "spectrova/records.hpp"

namespace spectrova::testing {

struct KnownCamera {
  // A monotonic tone curve and a mixing matrix that keep every chart target
  // inside the curve's range.
  std::array<double, 4> luma{0.3, 1.1, 0.05, 0.003};
  std::array<double, 9> matrix{1.2, -0.15, -0.05, -0.1, 1.1, 0.0, 0.02, -0.2, 1.18};

  // A camera whose curve encodes like a display gamma, as the 8-bit output of
  // a real camera does: the chart's black patch stays far above 0.
  static KnownCamera gamma_encoded() {
    KnownCamera camera;
    camera.luma = {0.3, 2.4, 0.05, 0.0};
    return camera;
  }

  // The camera value x whose tone curve gives y, by bisection on L = ln(x + 1e-6).
  double invert_curve(double y) const {
    double lo = -30.0;
    double hi = 3.0;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      const double x = std::exp(mid) - 1e-6;
      (detail::luma_curve(x, luma.data()) < y ? lo : hi) = mid;
    }
    return std::exp(0.5 * (lo + hi)) - 1e-6;
  }

  // The camera triple that the model maps to the linear sRGB triple target.
  cv::Vec3d observe(const std::array<double, 3>& target) const {
    const cv::Matx33d m(matrix.data());
    const cv::Vec3d curved = m.inv() * cv::Vec3d(target[0], target[1], target[2]);
    return {invert_curve(curved[0]), invert_curve(curved[1]), invert_curve(curved[2])};
  }

  // One record per reference colour as photographed at exposure, with the
  // fit's reference exposure reference_exposure.
  std::vector<PatchStatistics> records(double exposure = 1.0,
                                       double reference_exposure = 1.0) const {
    std::vector<PatchStatistics> patches;
    for (const cv::Vec3d& lab : detail::default_reference_table()) {
      std::array<double, 3> target = detail::lab_to_linear_srgb(lab.val);
      for (double& t : target) t *= exposure / reference_exposure;
      PatchStatistics patch;
      patch.mean = observe(target);
      patch.covariance = cv::Matx33d::eye() * 1e-4;
      patch.reference_lab = lab;
      patch.exposure = exposure;
      patches.push_back(patch);
    }
    return patches;
  }
};

}  // namespace spectrova::testing
