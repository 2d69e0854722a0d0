// The log-cubic model (camera_model.hpp): one tone curve, a cubic in log space
// shared by the three channels, then a 3x3 matrix. Its parameters live in the
// record's luma_params and color_matrix, which files have always held.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "calibration/fit.hpp"
#include "calibration/infer_kernel.hpp"
#include "calibration/model_check.hpp"
#include "calibration/model_kind.hpp"

namespace spectrova::detail {
namespace {

class LogCubicModel final : public ModelKind {
 public:
  const char* name() const override { return "log-cubic"; }
  int parameter_count() const override { return 4 + 9; }  // tone curve, matrix

  ceres::Solver::Summary fit(const std::vector<PatchStatistics>& patches, double reference,
                             const ceres::Solver::Options& options,
                             CalibrationRecord& record) const override {
    ModelParameters parameters;
    ceres::Problem problem;
    build_problem(patches, reference, parameters, problem);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    record.luma_params.assign(parameters.luma.begin(), parameters.luma.end());
    record.color_matrix = cv::Mat(3, 3, CV_64F, parameters.matrix.data()).clone();
    return summary;
  }

  void check(const CalibrationRecord& record) const override {
    require_luma_params(record.luma_params);
    require_color_matrix(record.color_matrix);
    require_finite(record.luma_params);
    require_finite_matrix(record.color_matrix);
    require_domain(record);
  }

  cv::Mat infer(const CalibrationRecord& record, const cv::Mat& image) const override {
    double matrix[9];
    for (int i = 0; i < 9; ++i) matrix[i] = record.color_matrix.at<double>(i / 3, i % 3);
    const ToneCurve curve(record.luma_params.data(), record.tone_curve_domain[0],
                          record.tone_curve_domain[1]);
    cv::Mat result(image.rows, image.cols, CV_64FC3);
    for (int y = 0; y < image.rows; ++y) {
      apply_camera_model_row(image.ptr<double>(y), result.ptr<double>(y), image.cols, curve,
                             matrix);
    }
    return result;
  }

  void tone_curve(const CalibrationRecord& record, const double* in, double* out,
                  std::size_t n) const override {
    const ToneCurve curve(record.luma_params.data(), record.tone_curve_domain[0],
                          record.tone_curve_domain[1]);
    for (std::size_t i = 0; i < n; ++i) out[i] = curve(in[i]);
  }

  void mix(const CalibrationRecord& record, const double* curved, double* out,
           std::size_t count) const override {
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = record.color_matrix.at<double>(i / 3, i % 3);
    for (std::size_t i = 0; i < count; ++i, curved += 3, out += 3) {
      for (int r = 0; r < 3; ++r) {
        out[r] = m[3 * r] * curved[0] + m[3 * r + 1] * curved[1] + m[3 * r + 2] * curved[2];
      }
    }
  }

  void write(const CalibrationRecord& record, cv::FileStorage& fs) const override {
    fs << "luma_params"
       << "[:";
    if (!record.luma_params.empty()) {
      fs.writeRaw("d", record.luma_params.data(), record.luma_params.size() * sizeof(double));
    }
    fs << "]";
    fs << "color_matrix" << record.color_matrix;
  }

  void read(const cv::FileNode& root, const std::string& path,
            CalibrationRecord& record) const override {
    require_numbers(root, "luma_params", path);
    const cv::FileNode luma = root["luma_params"];
    if (!luma.empty()) {
      const std::size_t count = std::min<std::size_t>(luma.size(), INT_MAX);
      record.luma_params.reserve(count);
      cv::FileNodeIterator it = luma.begin();
      for (std::size_t i = 0; i < count; ++i, ++it) record.luma_params.push_back((double)*it);
    }
    check_matrix_node(root, "color_matrix", path);
    require_numbers(root, "color_matrix", path);
    cv::read(root["color_matrix"], record.color_matrix, cv::Mat());
  }
};

}  // namespace

const ModelKind& log_cubic_model() {
  static const LogCubicModel model;
  return model;
}

}  // namespace spectrova::detail
