// The log-cubic model (camera_model.hpp): one tone curve, a cubic in log space
// shared by the three channels, with power-law ends outside the fitted domain
// (log_cubic_curve.hpp), then a 3x3 matrix. Its parameters live in the
// record's luma_params and color_matrix, which files have always held.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "calibration/fit.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "calibration/mix_kernel.hpp"
#include "calibration/model_check.hpp"
#include "calibration/model_kind.hpp"

namespace spectrova::detail {
namespace {

// A checked record's curve, with its power-law ends, and its matrix.
class Prepared final : public PreparedModel {
 public:
  // Expects a record that passed LogCubicModel::check, with four luma_params and a 3x3 CV_64F
  // matrix, so the indexing below stays in range.
  explicit Prepared(const CalibrationRecord& record)
      : curve_(record.luma_params.data(), record.tone_curve_domain[0],
               record.tone_curve_domain[1]) {
    // Copied row by row into nine doubles, the layout the mix kernel takes: i = 5 reads row 1,
    // column 2.
    for (int i = 0; i < 9; ++i) matrix_[i] = record.color_matrix.at<double>(i / 3, i % 3);
  }

  void curve(const double* in, double* out, std::size_t n) const override {
    log_cubic_curve(in, out, n, curve_);
  }

  void mix(const double* curved, double* out, std::size_t count) const override {
    // mix_all also sends the triples after the kernel's last whole vector through the kernel,
    // padded, so every triple takes the same path.
    mix_all(log_cubic_mix, matrix_, curved, out, count);
  }

 private:
  ToneCurve curve_;
  double matrix_[9];
};

class LogCubicModel final : public ModelKind {
 public:
  const char* name() const override { return "log-cubic"; }
  // Four tone-curve coefficients and nine matrix entries.
  int parameter_count() const override { return 4 + 9; }  // tone curve, matrix

  ceres::Solver::Summary fit(const std::vector<PatchStatistics>& patches, double reference,
                             const ceres::Solver::Options& options,
                             CalibrationRecord& record) const override {
    ModelParameters parameters;
    ceres::Problem problem;
    build_problem(patches, reference, parameters, problem);
    ceres::Solver::Summary summary;
    // The parameters are copied into the record whatever the summary reports; tone_curve_domain is
    // not set here.
    ceres::Solve(options, &problem, &summary);
    record.luma_params.assign(parameters.luma.begin(), parameters.luma.end());
    // clone is needed because this Mat only wraps the local parameters' storage, which is gone
    // once fit returns.
    record.color_matrix = cv::Mat(3, 3, CV_64F, parameters.matrix.data()).clone();
    return summary;
  }

  void check(const CalibrationRecord& record) const override {
    // Shape first: a record that gets through has exactly four coefficients and a 3x3 double
    // matrix, all finite, and a domain with lo <= hi.
    require_luma_params(record.luma_params);
    require_color_matrix(record.color_matrix);
    require_finite(record.luma_params);
    require_finite_matrix(record.color_matrix);
    require_domain(record);
  }

  std::unique_ptr<const PreparedModel> prepare(const CalibrationRecord& record) const override {
    return std::make_unique<Prepared>(record);
  }

  std::vector<ParameterBlock> parameters(const CalibrationRecord& record) const override {
    const cv::Mat& m = record.color_matrix;
    // Shapes {4} and {3, 3}; the matrix is flattened row by row through its iterators.
    return {{"luma_params", {4}, record.luma_params},
            {"color_matrix", {3, 3}, std::vector<double>(m.begin<double>(), m.end<double>())},
            domain_block(record)};
  }

  void write(const CalibrationRecord& record, cv::FileStorage& fs) const override {
    fs << "luma_params"
       << "[:";
    // An empty vector still writes an empty sequence; only the raw data write is skipped.
    if (!record.luma_params.empty()) {
      fs.writeRaw("d", record.luma_params.data(), record.luma_params.size() * sizeof(double));
    }
    fs << "]";
    fs << "color_matrix" << record.color_matrix;
  }

  void read(const cv::FileNode& root, const std::string& path,
            CalibrationRecord& record) const override {
    // Every value is checked for being a number before any is read as a double.
    require_numbers(root, "luma_params", path);
    const cv::FileNode luma = root["luma_params"];
    if (!luma.empty()) {
      // The count is capped at INT_MAX and not compared with four here; a wrong count is left for
      // check to reject.
      const std::size_t count = std::min<std::size_t>(luma.size(), INT_MAX);
      record.luma_params.reserve(count);
      cv::FileNodeIterator it = luma.begin();
      for (std::size_t i = 0; i < count; ++i, ++it) record.luma_params.push_back((double)*it);
    }
    // The declared size is compared with the data before cv::read allocates the matrix.
    check_matrix_node(root, "color_matrix", path);
    require_numbers(root, "color_matrix", path);
    cv::read(root["color_matrix"], record.color_matrix, cv::Mat());
  }
};

}  // namespace

const ModelKind& log_cubic_model() {
  // One instance, built on first use; C++ makes that initialisation thread-safe.
  static const LogCubicModel model;
  return model;
}

}  // namespace spectrova::detail
