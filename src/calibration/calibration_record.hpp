// The calibration a Solver holds.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace spectrova {

struct CalibrationRecord {
  std::vector<double> luma_params;  // p0..p3 of the tone curve
  cv::Mat color_matrix;             // 3x3 CV_64F
  double final_error = 0.0;         // the solver's final cost
  double reference_exposure = 1.0;  // mean patch exposure of the fit
};

}  // namespace spectrova
