#include "spectrova/solver.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "calibration/calibration_record.hpp"
#include "calibration/infer_kernel.hpp"
#include "calibration/model_check.hpp"
#include "common/paths.hpp"
#include "common/replace_file.hpp"

namespace spectrova {
namespace {

const CalibrationRecord& require(const std::unique_ptr<CalibrationRecord>& record) {
  if (!record) throw std::runtime_error("No calibration loaded.");
  return *record;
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
  detail::require_usable(record);

  double matrix[9];
  for (int i = 0; i < 9; ++i) matrix[i] = record.color_matrix.at<double>(i / 3, i % 3);
  const ToneCurve curve(record.luma_params.data(), record.tone_curve_domain[0],
                        record.tone_curve_domain[1]);

  cv::Mat result(image.rows, image.cols, CV_64FC3);
  for (int y = 0; y < image.rows; ++y) {
    detail::apply_camera_model_row(image.ptr<double>(y), result.ptr<double>(y), image.cols, curve,
                                   matrix);
  }
  return result;
}

cv::Mat Solver::get_ccm() const {
  const CalibrationRecord& record = require(record_);
  detail::require_finite_matrix(record.color_matrix);
  return record.color_matrix.clone();
}

std::vector<double> Solver::get_luma_params() const { return require(record_).luma_params; }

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
    fs << "luma_params"
       << "[:";
    if (!record.luma_params.empty()) {
      fs.writeRaw("d", record.luma_params.data(), record.luma_params.size() * sizeof(double));
    }
    fs << "]";
    fs << "color_matrix" << record.color_matrix;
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
    fs.release();
  }
  file.commit();
}

namespace {

double read_real(const cv::FileNode& node) {
  return (node.isReal() || node.isInt()) ? static_cast<double>(node) : 0.0;
}

// OpenCV allocates the matrix that a node declares before it counts the values
// the node holds, so a corrupt size in a small file could ask for gigabytes.
// A declared size that the data cannot fill is refused before that.
void check_matrix_size(const cv::FileNode& node, const std::string& path) {
  if (!node.isMap()) return;
  // Read as OpenCV reads them: a size that is not a number counts as INT_MAX.
  const int rows = static_cast<int>(node["rows"]);
  const int cols = static_cast<int>(node["cols"]);
  const cv::FileNode type = node["dt"];
  // A type such as "3d" starts with its channel count; "d" has one channel.
  const int channels = type.isString() ? std::max(1, std::atoi(type.string().c_str())) : 1;
  const double declared = static_cast<double>(rows) * cols * channels;
  if (declared != static_cast<double>(node["data"].size())) {
    throw std::runtime_error("Malformed color_matrix in " + path +
                             ": its size does not match its data.");
  }
}

// Everything a calibration file holds, read into a new record. A damaged file
// makes OpenCV's storage layer throw anything from its parse errors to
// std::length_error; those are reported as one runtime error naming the file.
std::unique_ptr<CalibrationRecord> read_calibration(const std::string& path) {
  cv::FileStorage fs(path, cv::FileStorage::READ);
  if (!fs.isOpened()) throw std::runtime_error("Cannot open: " + path);

  auto record = std::make_unique<CalibrationRecord>();
  const cv::FileNode luma = fs["luma_params"];
  if (!luma.empty()) {
    const std::size_t count = std::min<std::size_t>(luma.size(), INT_MAX);
    record->luma_params.reserve(count);
    cv::FileNodeIterator it = luma.begin();
    for (std::size_t i = 0; i < count; ++i, ++it) record->luma_params.push_back((double)*it);
  }
  check_matrix_size(fs["color_matrix"], path);
  cv::read(fs["color_matrix"], record->color_matrix, cv::Mat());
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

std::string unreadable(const std::string& path, const std::string& reason) {
  return "Cannot read " + path + " as a calibration: " + reason;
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
