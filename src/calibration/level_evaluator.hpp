// A calibration evaluated on integer images: the model's tone curve tabulated
// once per level (256 for 8-bit input, 65,536 for 16-bit), then per pixel only
// its mix of the three curved values (PreparedModel), in double precision and
// narrowed to float at the end. Building the table is the only setup, so one
// evaluator serves every strip of a photograph, from any number of threads.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "calibration/calibration_record.hpp"
#include "calibration/model_kind.hpp"
#include "spectrova/solver.hpp"

namespace spectrova::detail {

class LevelEvaluator {
 public:
  // depth is CV_8U or CV_16U. Throws what infer_levels throws for the solver:
  // "No calibration loaded." or the model's check. The evaluator keeps the
  // calibration it was given alive, whatever replaces the solver's meanwhile.
  LevelEvaluator(std::shared_ptr<const CalibrationRecord> record, int depth);

  // rgb: CV_8UC3 or CV_16UC3 of the evaluator's depth; linear: CV_32FC3 of the
  // same size, written in place. Safe to call concurrently.
  void operator()(const cv::Mat& rgb, cv::Mat& linear) const;

 private:
  std::shared_ptr<const CalibrationRecord> held_;
  std::unique_ptr<const PreparedModel> model_;
  int depth_;
  std::vector<double> curve_;
};

}  // namespace spectrova::detail
