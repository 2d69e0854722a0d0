// The calibration a Solver holds.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace spectrova {

struct CalibrationRecord {
  // The kind of model (model_kind.hpp); a file without a "model" key is log-cubic.
  std::string model = "log-cubic";
  std::vector<double> luma_params;  // p0..p3 of the tone curve
  cv::Mat color_matrix;             // 3x3 CV_64F
  double final_error = 0.0;         // the solver's final cost
  double reference_exposure = 1.0;  // mean patch exposure of the fit
  // The smallest and largest channel value of the fitted patch means; the tone
  // curve is a power law outside it. Unbounded for a file saved before it was kept.
  double tone_curve_domain[2] = {-HUGE_VAL, HUGE_VAL};
  // The parameters of a model other than log-cubic, in the order its kind defines.
  std::vector<double> parameters;
  // The solver's full report of the fit that made the record; empty once loaded.
  std::string fit_report;
  // The fit took the camera values as linear (SolveOptions::linear).
  bool linear = false;
  // The fitted curved values of the fit's censored channels, record after
  // record, R before G before B; not saved.
  std::vector<double> censored_values;
  // How the camera values were white-balanced (Solver::get_white_balance);
  // an empty rule when none is recorded.
  std::string white_balance;
  std::array<double, 3> white_balance_multipliers{1.0, 1.0, 1.0};
  // False for a fit that stopped at its iteration limit while its cost still
  // fell by a percent or more in its last run: it had not found its minimum.
  // Not saved.
  bool settled = true;
};

}  // namespace spectrova
