// The two residuals of the calibration fit, as Ceres functors over the
// parameter blocks (luma_params[4], color_matrix[9]).
//
//   colour:        r = w * W * (M y(x) / (e / E) - t)     3 values
//   white balance: r = (P_0 - P_1, P_1 - P_2),           2 values
//                  P = M y(x) / (e / E)
//
// x is the patch mean, y the tone curve, e the patch exposure, E the
// reference exposure, t the reference colour in linear sRGB (cielab.hpp), w
// its target weight and W the whitening matrix of the patch covariance.
// Everything that depends only on the patch is computed once, at construction.
#pragma once

#include <array>
#include <cmath>
#include <opencv2/core.hpp>

#include "calibration/cielab.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "spectrova/colour.hpp"

namespace spectrova::detail {

// Weight of a patch's colour residual: chromatic patches count more, and the
// division by luminance evens out dark and bright patches.
//   w = (1 + sqrt(a*^2 + b*^2) / 100) / (Y(R, G, B) + 0.01), Y the relative luminance
inline double target_weight(double a_star, double b_star, double r, double g, double b) {
  const double chroma = std::sqrt(a_star * a_star + b_star * b_star);
  return (1.0 + chroma / 100.0) / (luminance({r, g, b}) + 0.01);
}

// Symmetric inverse square root of a covariance, W = U diag(1/sqrt(max(w_i, 1e-12))) U^T
// from its singular value decomposition; each scale is bounded by 1e6.
cv::Matx<double, 3, 3> whitening_matrix(const cv::Matx<double, 3, 3>& covariance);

struct ColorCalibrationCost {
  ColorCalibrationCost(const cv::Vec<double, 3>& observed, const cv::Matx<double, 3, 3>& covariance,
                       const cv::Vec<double, 3>& lab, double patch_exposure, double reference)
      : observed_rgb{observed[0], observed[1], observed[2]},
        exposure(patch_exposure),
        reference_exposure(reference) {
    const std::array<double, 3> t = lab_to_linear_srgb(lab.val);
    for (int i = 0; i < 3; ++i) target[i] = t[i];
    weight = target_weight(lab[1], lab[2], t[0], t[1], t[2]);
    const cv::Matx<double, 3, 3> w = whitening_matrix(covariance);
    for (int i = 0; i < 9; ++i) whitening[i] = w.val[i];
  }

  template <typename T>
  bool operator()(const T* luma, const T* matrix, T* residual) const {
    const T observed[3] = {T(observed_rgb[0]), T(observed_rgb[1]), T(observed_rgb[2])};
    const std::array<T, 3> model = apply_camera_model(observed, luma, matrix);
    const T ratio = T(exposure) / T(reference_exposure);
    const T d[3] = {model[0] / ratio - target[0], model[1] / ratio - target[1],
                    model[2] / ratio - target[2]};
    for (int i = 0; i < 3; ++i) {
      residual[i] = weight * (whitening[3 * i] * d[0] + whitening[3 * i + 1] * d[1] +
                              whitening[3 * i + 2] * d[2]);
    }
    return true;
  }

  const double observed_rgb[3];
  const double exposure;
  const double reference_exposure;
  double target[3];
  double weight;
  double whitening[9];
};

struct WhiteBalanceCost {
  WhiteBalanceCost(const cv::Vec<double, 3>& observed, double patch_exposure, double reference)
      : observed_rgb{observed[0], observed[1], observed[2]},
        exposure(patch_exposure),
        reference_exposure(reference) {}

  template <typename T>
  bool operator()(const T* luma, const T* matrix, T* residual) const {
    const T observed[3] = {T(observed_rgb[0]), T(observed_rgb[1]), T(observed_rgb[2])};
    const std::array<T, 3> model = apply_camera_model(observed, luma, matrix);
    const T ratio = T(exposure) / T(reference_exposure);
    const T p[3] = {model[0] / ratio, model[1] / ratio, model[2] / ratio};
    residual[0] = p[0] - p[1];
    residual[1] = p[1] - p[2];
    return true;
  }

  const double observed_rgb[3];
  const double exposure;
  const double reference_exposure;
};

}  // namespace spectrova::detail
