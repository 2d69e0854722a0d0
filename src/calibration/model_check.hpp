// A calibration read from a file may hold parameters of any count, shape or
// type; the model reads exactly four tone-curve coefficients and a 3x3 matrix
// of doubles. These checks stand before every such read.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace spectrova::detail {

// Throws std::runtime_error unless there are exactly four coefficients.
void require_luma_params(const std::vector<double>& luma_params);

// Throws std::runtime_error unless the matrix is 3x3, one channel, CV_64F.
void require_color_matrix(const cv::Mat& color_matrix);

}  // namespace spectrova::detail
