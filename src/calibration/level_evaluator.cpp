/*
 * Turns 8- or 16-bit three-channel images into float linear RGB through a calibration. The
 * constructor validates the record, prepares its model and tabulates the tone curve at every
 * integer level. operator() looks each channel value up in that table before applying the model's
 * mix. Every per-call buffer is local to evaluate_rows, so concurrent calls share only the
 * constructor's read-only state.
 */
#include "calibration/level_evaluator.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace spectrova::detail {
namespace {

const CalibrationRecord& record_of(const std::shared_ptr<const CalibrationRecord>& record) {
  if (!record) throw std::runtime_error("No calibration loaded.");
  return *record;
}

template <typename Level>
void evaluate_rows(const PreparedModel& model, const double* curve, const cv::Mat& rgb,
                   cv::Mat& linear) {
  const std::size_t values = 3 * static_cast<std::size_t>(rgb.cols);
  std::vector<double> curved(values), mixed(values);
  for (int y = 0; y < rgb.rows; ++y) {
    const Level* in = rgb.ptr<Level>(y);
    // The table has one entry per representable level of Level, so any channel value indexes it
    // directly.
    for (std::size_t i = 0; i < values; ++i) curved[i] = curve[in[i]];
    model.mix(curved.data(), mixed.data(), static_cast<std::size_t>(rgb.cols));
    // Rows are addressed one at a time, so neither matrix needs to be continuous.
    float* out = linear.ptr<float>(y);
    for (std::size_t i = 0; i < values; ++i) out[i] = static_cast<float>(mixed[i]);
  }
}

}  // namespace

LevelEvaluator::LevelEvaluator(std::shared_ptr<const CalibrationRecord> record, int depth)
    : held_(std::move(record)), depth_(depth) {
  const CalibrationRecord& held = record_of(held_);
  // Checked after record_of, so a missing calibration is reported before a wrong depth.
  if (depth != CV_8U && depth != CV_16U) {
    throw std::invalid_argument("Image must be CV_8UC3 or CV_16UC3.");
  }
  const ModelKind& kind = model_kind(held.model);
  kind.check(held);
  model_ = kind.prepare(held);
  const std::size_t levels = depth == CV_8U ? std::size_t{256} : std::size_t{65536};
  curve_.resize(levels);
  for (std::size_t i = 0; i < levels; ++i) {
    // Level i maps to i / (levels - 1): for 8-bit input, 0 gives 0.0, 255 gives 1.0 and 128 about
    // 0.502; the model's curve then replaces each entry in place.
    curve_[i] = static_cast<double>(i) / static_cast<double>(levels - 1);
  }
  model_->curve(curve_.data(), curve_.data(), levels);
}

void LevelEvaluator::operator()(const cv::Mat& rgb, cv::Mat& linear) const {
  CV_Assert(rgb.type() == CV_MAKETYPE(depth_, 3) && linear.type() == CV_32FC3 &&
            rgb.size() == linear.size());
  if (depth_ == CV_8U) {
    evaluate_rows<std::uint8_t>(*model_, curve_.data(), rgb, linear);
  } else {
    evaluate_rows<std::uint16_t>(*model_, curve_.data(), rgb, linear);
  }
}

}  // namespace spectrova::detail
