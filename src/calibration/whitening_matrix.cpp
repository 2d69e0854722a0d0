/*
 * Computes the inverse square root of a symmetric 3x3 covariance from its SVD, as U times
 * diag(1/sqrt(w)) times U transposed.
 */
#include <algorithm>
#include <cmath>

#include "calibration/residuals.hpp"

namespace spectrova::detail {

cv::Matx<double, 3, 3> whitening_matrix(const cv::Matx<double, 3, 3>& covariance) {
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(covariance), w, u, vt);
  cv::Matx<double, 3, 3> scale = cv::Matx<double, 3, 3>::zeros();
  for (int i = 0; i < 3; ++i) {
    // Singular values below 1e-12 are raised to it, so a singular covariance gives a scale of 1e6
    // instead of dividing by zero.
    scale(i, i) = 1.0 / std::sqrt(std::max(w.at<double>(i), 1e-12));
  }
  const cv::Matx<double, 3, 3> rotation(u);
  return rotation * scale * rotation.t();
}

}  // namespace spectrova::detail
