#include "spectrova/solver.hpp"

#include <algorithm>
#include <climits>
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
  detail::require_luma_params(record.luma_params);
  detail::require_color_matrix(record.color_matrix);

  double matrix[9];
  for (int i = 0; i < 9; ++i) matrix[i] = record.color_matrix.at<double>(i / 3, i % 3);
  const double* luma = record.luma_params.data();

  cv::Mat result(image.rows, image.cols, CV_64FC3);
  for (int y = 0; y < image.rows; ++y) {
    detail::apply_camera_model_row(image.ptr<double>(y), result.ptr<double>(y), image.cols, luma,
                                   matrix);
  }
  return result;
}

cv::Mat Solver::get_ccm() const { return require(record_).color_matrix.clone(); }

std::vector<double> Solver::get_luma_params() const { return require(record_).luma_params; }

double Solver::get_reference_exposure() const { return require(record_).reference_exposure; }

double Solver::get_final_error() const { return require(record_).final_error; }

void Solver::save(const std::string& path) const {
  if (!record_) throw std::runtime_error("No calibration to save.");
  const CalibrationRecord& record = *record_;

  detail::ReplacementFile file(path);
  {
    cv::FileStorage fs(file.temp_path(), cv::FileStorage::WRITE);
    if (!fs.isOpened()) throw std::runtime_error("Failed to open file for writing: " + path);
    fs << "luma_params" << "[:";
    if (!record.luma_params.empty()) {
      fs.writeRaw("d", record.luma_params.data(), record.luma_params.size() * sizeof(double));
    }
    fs << "]";
    fs << "color_matrix" << record.color_matrix;
    fs << "final_error" << record.final_error;
    fs << "reference_exposure" << record.reference_exposure;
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

}  // namespace

void Solver::load(const std::string& path) {
  detail::require_valid_path(path);
  cv::FileStorage fs(path, cv::FileStorage::READ);
  if (!fs.isOpened()) throw std::runtime_error("Cannot open: " + path);

  // Filled aside and put in place at the end, so that a malformed entry that
  // makes OpenCV throw leaves the previous calibration as it was.
  auto fresh = std::make_unique<CalibrationRecord>();
  CalibrationRecord& record = *fresh;

  const cv::FileNode luma = fs["luma_params"];
  if (!luma.empty()) {
    const std::size_t count = std::min<std::size_t>(luma.size(), INT_MAX);
    record.luma_params.reserve(count);
    cv::FileNodeIterator it = luma.begin();
    for (std::size_t i = 0; i < count; ++i, ++it) record.luma_params.push_back((double)*it);
  }
  check_matrix_size(fs["color_matrix"], path);
  cv::read(fs["color_matrix"], record.color_matrix, cv::Mat());
  record.final_error = read_real(fs["final_error"]);
  record.reference_exposure = read_real(fs["reference_exposure"]);
  record_ = std::move(fresh);
}

}  // namespace spectrova
