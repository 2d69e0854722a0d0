// The steps of calibrate, one file each: the per-patch evaluation and
// leave-one-out (leave_one_out.cpp), the quality checks (quality_checks.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "spectrova/calibrate.hpp"

namespace spectrova::detail {

// The calibrated colour of each record and its CIEDE2000 against the
// reference, the model's output scaled by E / e (E the calibration's
// reference exposure, e the record's) as the fit normalises it. Throws
// std::runtime_error when the calibration gives no finite colour.
std::vector<PatchResult> evaluate(const Solver& solver, const std::vector<PatchStatistics>& records,
                                  std::size_t photo);

// Per record, in order: the CIEDE2000 of a fit made without its chart
// position (in any photograph) predicting it; a total of +inf (parts NaN)
// where that fit predicts nothing finite. None below
// minimum_leave_one_out_positions(options.model). The fits run on OpenCV's threads
// (cv::setNumThreads bounds them).
std::optional<std::vector<ColourDifference>> leave_one_out(
    const std::vector<PatchStatistics>& records, const SolveOptions& options);

// The checks on one photograph's records before any fit: no colour, red and
// blue swapped, greys out of order (the first that fails). references is the
// chart's table in chart order, for reading the chart half turned.
std::vector<Finding> check_photograph(const std::string& name,
                                      const std::vector<PatchStatistics>& records,
                                      const std::vector<cv::Vec3d>& references);

// How many chart positions and greys the fit has.
std::vector<Finding> check_patch_count(const std::vector<PatchStatistics>& fitted);

// The fit that gave nothing usable (solver failure, non-finite parameters).
std::optional<Finding> check_fit_failed(const Solver& solver);

// The checks on a usable calibration: convergence (a fit stopped at its
// iteration limit while its cost still fell, CalibrationRecord::settled), the tone curve over the
// greys, the photographs' agreement on exposure, the leave-one-out mean.
std::vector<Finding> check_calibration(const Solver& solver, const std::vector<std::string>& names,
                                       const std::vector<std::vector<PatchStatistics>>& fitted,
                                       std::optional<double> leave_one_out_mean);

}  // namespace spectrova::detail
