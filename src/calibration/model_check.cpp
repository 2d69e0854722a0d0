#include "calibration/model_check.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace spectrova::detail {
namespace {

[[noreturn]] void non_finite() {
  throw std::runtime_error("Calibration holds a non-finite value.");
}

}  // namespace

void require_luma_params(const std::vector<double>& luma_params) {
  if (luma_params.size() != 4) {
    throw std::runtime_error("Calibration has " + std::to_string(luma_params.size()) +
                             " luma_params; the model needs 4.");
  }
}

void require_color_matrix(const cv::Mat& color_matrix) {
  if (color_matrix.rows != 3 || color_matrix.cols != 3 || color_matrix.type() != CV_64FC1) {
    throw std::runtime_error("Calibration color_matrix is not a 3x3 CV_64F matrix.");
  }
}

void require_finite_matrix(const cv::Mat& color_matrix) {
  if (!cv::checkRange(color_matrix)) non_finite();
}

void require_usable(const CalibrationRecord& record) {
  require_luma_params(record.luma_params);
  require_color_matrix(record.color_matrix);
  for (double p : record.luma_params) {
    if (!std::isfinite(p)) non_finite();
  }
  require_finite_matrix(record.color_matrix);
  const double lo = record.tone_curve_domain[0];
  const double hi = record.tone_curve_domain[1];
  // NaN fails the comparison; an end may be infinite only on its own side.
  if (!(lo <= hi) || lo == HUGE_VAL || hi == -HUGE_VAL) non_finite();
}

}  // namespace spectrova::detail
