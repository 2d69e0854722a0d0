#include "spectrova/solver.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "calibration/calibration_record.hpp"
#include "calibration/level_evaluator.hpp"
#include "calibration/model_check.hpp"
#include "calibration/model_kind.hpp"
#include "common/paths.hpp"
#include "common/replace_file.hpp"
#include "common/strips.hpp"

namespace spectrova {
namespace {

const CalibrationRecord& require(const std::unique_ptr<CalibrationRecord>& record) {
  if (!record) throw std::runtime_error("No calibration loaded.");
  return *record;
}

// The getters of the log-cubic model's own parameters.
const CalibrationRecord& require_log_cubic(const std::unique_ptr<CalibrationRecord>& record,
                                           const char* parameter) {
  const CalibrationRecord& held = require(record);
  if (held.model != detail::kLogCubic) {
    throw std::runtime_error("The " + held.model + " model has no " + parameter + ".");
  }
  return held;
}

}  // namespace

Solver::Solver() = default;
Solver::Solver(Solver&& other) noexcept = default;
Solver& Solver::operator=(Solver&& other) noexcept = default;
Solver::~Solver() = default;

cv::Mat Solver::infer(const cv::Mat& image) const {
  const CalibrationRecord& record = require(record_);
  if (image.empty()) throw std::invalid_argument("Input image is empty.");
  if (image.type() != CV_64FC3) throw std::invalid_argument("Image must be CV_64FC3.");
  const detail::ModelKind& kind = detail::model_kind(record.model);
  kind.check(record);
  return kind.infer(record, image);
}

cv::Mat Solver::infer_levels(const cv::Mat& image) const {
  require(record_);
  if (image.empty()) throw std::invalid_argument("Input image is empty.");
  if (image.type() != CV_8UC3 && image.type() != CV_16UC3) {
    throw std::invalid_argument("Image must be CV_8UC3 or CV_16UC3.");
  }
  const detail::LevelEvaluator evaluate(*this, image.depth());
  cv::Mat result(image.rows, image.cols, CV_32FC3);
  detail::for_each_strip(image.rows, image.cols, [&](const cv::Range& rows) {
    cv::Mat linear = result.rowRange(rows);
    evaluate(image.rowRange(rows), linear);
  });
  return result;
}

cv::Mat Solver::get_ccm() const {
  const CalibrationRecord& record = require_log_cubic(record_, "color_matrix");
  detail::require_finite_matrix(record.color_matrix);
  return record.color_matrix.clone();
}

std::vector<double> Solver::get_luma_params() const {
  return require_log_cubic(record_, "luma_params").luma_params;
}

const std::string& Solver::get_model() const { return require(record_).model; }

double Solver::get_reference_exposure() const { return require(record_).reference_exposure; }

double Solver::get_final_error() const { return require(record_).final_error; }

std::pair<double, double> Solver::get_tone_curve_domain() const {
  const CalibrationRecord& record = require(record_);
  return {record.tone_curve_domain[0], record.tone_curve_domain[1]};
}

const std::string& Solver::get_fit_report() const { return require(record_).fit_report; }

void Solver::save(const std::string& path) const {
  if (!record_) throw std::runtime_error("No calibration to save.");
  const CalibrationRecord& record = *record_;

  detail::ReplacementFile file(path);
  {
    cv::FileStorage fs(file.temp_path(), cv::FileStorage::WRITE);
    if (!fs.isOpened()) throw std::runtime_error("Failed to open file for writing: " + path);
    // A log-cubic file is what files have always been: its parameters first and
    // no "model" key. Any other kind names itself after the common keys.
    const detail::ModelKind& kind = detail::model_kind(record.model);
    const bool log_cubic = record.model == detail::kLogCubic;
    if (log_cubic) kind.write(record, fs);
    fs << "final_error" << record.final_error;
    fs << "reference_exposure" << record.reference_exposure;
    // Written only when bounded, so that a calibration read from an older file
    // is saved as it was.
    if (std::isfinite(record.tone_curve_domain[0]) || std::isfinite(record.tone_curve_domain[1])) {
      fs << "tone_curve_domain"
         << "[:";
      fs.writeRaw("d", record.tone_curve_domain, sizeof(record.tone_curve_domain));
      fs << "]";
    }
    if (!log_cubic) {
      fs << "model" << record.model;
      kind.write(record, fs);
    }
    fs.release();
  }
  file.commit();
}

namespace {

double read_real(const cv::FileNode& node) {
  return (node.isReal() || node.isInt()) ? static_cast<double>(node) : 0.0;
}

std::string unreadable(const std::string& path, const std::string& reason) {
  return "Cannot read " + path + " as a calibration: " + reason;
}

// Everything a calibration file holds, read into a new record. A damaged file
// makes OpenCV's storage layer throw anything from its parse errors to
// std::length_error; those are reported as one runtime error naming the file.
std::unique_ptr<CalibrationRecord> read_calibration(const std::string& path) {
  cv::FileStorage fs(path, cv::FileStorage::READ);
  if (!fs.isOpened()) throw std::runtime_error("Cannot open: " + path);

  auto record = std::make_unique<CalibrationRecord>();
  const cv::FileNode model = fs["model"];
  if (!model.empty()) {
    record->model = model.isString() ? model.string() : std::string();
    try {
      detail::model_kind(record->model);
    } catch (const std::invalid_argument& unknown) {
      throw std::runtime_error(unreadable(path, unknown.what()));
    }
  }
  detail::model_kind(record->model).read(fs.root(), path, *record);
  record->final_error = read_real(fs["final_error"]);
  record->reference_exposure = read_real(fs["reference_exposure"]);
  const cv::FileNode domain = fs["tone_curve_domain"];
  if (!domain.empty()) {
    // A domain that is not two numbers is kept as NaN, which infer refuses.
    const bool usable = domain.isSeq() && domain.size() == 2 &&
                        (domain[0].isReal() || domain[0].isInt()) &&
                        (domain[1].isReal() || domain[1].isInt());
    for (int i = 0; i < 2; ++i) {
      record->tone_curve_domain[i] = usable ? static_cast<double>(domain[i]) : std::nan("");
    }
  }
  return record;
}

}  // namespace

void Solver::load(const std::string& path) {
  detail::require_valid_path(path);
  // Read aside and put in place at the end, so that a failed load leaves the
  // previous calibration as it was.
  std::unique_ptr<CalibrationRecord> fresh;
  try {
    fresh = read_calibration(path);
  } catch (const cv::Exception& error) {
    throw std::runtime_error(unreadable(path, error.err));
  } catch (const std::runtime_error&) {
    throw;  // our own messages: "Cannot open: ", "Malformed color_matrix in "
  } catch (const std::exception& error) {
    throw std::runtime_error(unreadable(path, error.what()));
  }
  record_ = std::move(fresh);
}

}  // namespace spectrova
