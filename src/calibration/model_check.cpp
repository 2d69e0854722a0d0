#include "calibration/model_check.hpp"

#include <stdexcept>
#include <string>

namespace spectrova::detail {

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

}  // namespace spectrova::detail
