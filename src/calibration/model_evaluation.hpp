// The one path from a model's two steps, its tone curve and its mix
// (PreparedModel), to the calibration of an image: Solver::infer runs both on
// blocks of triples, and the per-level evaluation of integer images
// (level_evaluator.hpp) tabulates the curve once per level and mixes per
// pixel. The LUT exporters sample infer, so every result of a calibration
// comes from these two steps.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>

#include "calibration/model_kind.hpp"

namespace spectrova::detail {

// Triples per block: small enough for the curved values to stay in the
// first-level cache.
constexpr std::size_t kEvaluationBlock = 256;

// The model of every pixel of a non-empty CV_64FC3 image (a region of a larger
// matrix is fine), as a new CV_64FC3 image.
cv::Mat evaluate(const PreparedModel& model, const cv::Mat& image);

}  // namespace spectrova::detail
