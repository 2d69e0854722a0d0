#include "calibration/model_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "calibration/model_evaluation.hpp"

namespace spectrova::detail {
namespace {

[[noreturn]] void non_finite() {
  throw std::runtime_error("Calibration holds a non-finite value.");
}

}  // namespace

void require_luma_params(const std::vector<double>& luma_params) {
  if (luma_params.size() != 4) {
    throw std::runtime_error("Calibration has " + std::to_string(luma_params.size()) +
                             " luma_params; the model needs 4.");
  }
}

void require_color_matrix(const cv::Mat& color_matrix) {
  if (color_matrix.rows != 3 || color_matrix.cols != 3 || color_matrix.type() != CV_64FC1) {
    throw std::runtime_error("Calibration color_matrix is not a 3x3 CV_64F matrix.");
  }
}

void require_finite(const std::vector<double>& values) {
  for (const double v : values) {
    if (!std::isfinite(v)) non_finite();
  }
}

void require_finite_matrix(const cv::Mat& color_matrix) {
  if (!cv::checkRange(color_matrix)) non_finite();
}

void require_domain(const CalibrationRecord& record) {
  const double lo = record.tone_curve_domain[0];
  const double hi = record.tone_curve_domain[1];
  // NaN fails the comparison; an end may be infinite only on its own side.
  if (!(lo <= hi) || lo == HUGE_VAL || hi == -HUGE_VAL) non_finite();
}

void check_matrix_node(const cv::FileNode& root, const std::string& key, const std::string& path) {
  const cv::FileNode node = root[key];
  if (!node.isMap()) return;
  // Read as OpenCV reads them: a size that is not a number counts as INT_MAX.
  const int rows = static_cast<int>(node["rows"]);
  const int cols = static_cast<int>(node["cols"]);
  const cv::FileNode type = node["dt"];
  // A type such as "3d" starts with its channel count; "d" has one channel.
  const int channels = type.isString() ? std::max(1, std::atoi(type.string().c_str())) : 1;
  const double declared = static_cast<double>(rows) * cols * channels;
  if (declared != static_cast<double>(node["data"].size())) {
    throw std::runtime_error("Malformed " + key + " in " + path +
                             ": its size does not match its data.");
  }
}

std::string unreadable(const std::string& path, const std::string& reason) {
  return "Cannot read " + path + " as a calibration: " + reason;
}

void require_numbers(const cv::FileNode& root, const std::string& key, const std::string& path) {
  const cv::FileNode node = root[key];
  if (node.empty()) return;
  const cv::FileNode values = node.isMap() ? node["data"] : node;
  const auto number = [](const cv::FileNode& value) { return value.isReal() || value.isInt(); };
  bool all = values.isSeq() ? true : number(values);
  if (values.isSeq()) {
    for (const cv::FileNode& value : values) all = all && number(value);
  }
  if (!all) {
    throw std::runtime_error(unreadable(path, key + " holds a value that is not a number."));
  }
}

void check_response(const ModelKind& kind, const CalibrationRecord& record) {
  std::vector<double> ends = {0.0, 1.0};
  for (const double end : record.tone_curve_domain) {
    if (std::isfinite(end)) ends.push_back(end);
  }
  std::vector<double> ramp = ends;
  for (int i = 1; i < 255; ++i) ramp.push_back(i / 255.0);
  std::sort(ramp.begin(), ramp.end());
  // A domain end can fall on a level of the ramp up to rounding (3/255 and the
  // darkest grey's 3/255, say): two points a rounding apart may evaluate alike,
  // which says nothing about the response, so they count once.
  ramp.erase(std::unique(ramp.begin(), ramp.end(), [](double a, double b) { return b - a < 1e-9; }),
             ramp.end());

  const int greys = static_cast<int>(ramp.size());
  const int corners = static_cast<int>(ends.size() * ends.size() * ends.size());
  cv::Mat points(1, greys + corners, CV_64FC3);
  for (int i = 0; i < greys; ++i) points.at<cv::Vec3d>(i) = cv::Vec3d::all(ramp[i]);
  for (int i = 0; i < corners; ++i) {
    const std::size_t n = ends.size();
    points.at<cv::Vec3d>(greys + i) = {ends[i % n], ends[i / n % n], ends[i / (n * n)]};
  }
  const cv::Mat response = evaluate(*kind.prepare(record), points);
  if (!cv::checkRange(response)) {
    throw std::runtime_error("its model gives a non-finite value.");
  }
  for (int i = 1; i < greys; ++i) {
    const cv::Vec3d darker = response.at<cv::Vec3d>(i - 1);
    const cv::Vec3d brighter = response.at<cv::Vec3d>(i);
    for (int c = 0; c < 3; ++c) {
      if (!(brighter[c] > darker[c])) {
        throw std::runtime_error("its response to grey is not increasing.");
      }
    }
  }
}

}  // namespace spectrova::detail
