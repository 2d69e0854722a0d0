#include "lut/lattice.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "lut/output_encoding.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::detail {

void check_lut_size(int lut_size) {
  if (lut_size < 2) throw std::invalid_argument("lut_size must be >= 2");
  if (lut_size > kMaxLutSize) {
    throw std::invalid_argument("lut_size must be <= " + std::to_string(kMaxLutSize));
  }
}

void require_finite(const float* values, std::size_t count, const std::string& what) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) throw std::runtime_error(what + " holds a non-finite value");
  }
}

std::vector<double> even_inputs(int lut_size, double domain_max) {
  // A division for every point, not a multiple of 1 / (N - 1): the last point
  // is then exactly D (and the unit domain's points unchanged by the factor 1).
  std::vector<double> inputs(static_cast<std::size_t>(lut_size));
  for (int m = 0; m < lut_size; ++m) {
    inputs[m] = static_cast<double>(m) / (lut_size - 1) * domain_max;
  }
  return inputs;
}

cv::Mat infer_lattice_slice(const Solver& solver, int lut_size, int fixed_channel, int fixed_index,
                            double domain_max) {
  return infer_lattice_slice(solver, even_inputs(lut_size, domain_max), fixed_channel, fixed_index);
}

cv::Mat infer_lattice_slice(const Solver& solver, const std::vector<double>& inputs,
                            int fixed_channel, int fixed_index) {
  const int column_channel = 2 - fixed_channel;
  const int n = static_cast<int>(inputs.size());
  cv::Mat points(n, n, CV_64FC3);
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      cv::Vec3d& p = points.at<cv::Vec3d>(row, col);
      p[fixed_channel] = inputs[fixed_index];
      p[1] = inputs[row];
      p[column_channel] = inputs[col];
    }
  }
  cv::Mat narrowed;
  solver.infer(points).convertTo(narrowed, CV_32F);
  return narrowed;
}

}  // namespace spectrova::detail

namespace spectrova {

void check_lut_domain(const Solver& solver, const LutOptions& options) {
  detail::check_lut_options(options);
  // The corners of [0, D]^3, white among them: a calibration grows fastest
  // along the axes and the diagonal, so its overflow shows there first.
  const double top = options.domain_max;
  cv::Mat corners(1, 8, CV_64FC3);
  for (int k = 0; k < 8; ++k) {
    corners.at<cv::Vec3d>(0, k) = {k & 1 ? top : 0.0, k & 2 ? top : 0.0, k & 4 ? top : 0.0};
  }
  cv::Mat values;
  bool finite = true;
  try {
    solver.infer(corners).convertTo(values, CV_32F);
  } catch (const std::invalid_argument&) {
    finite = false;  // infer refuses a corner whose result is not finite
  }
  if (finite) {
    if (const auto output = detail::output_transform(options)) {
      OCIO_NAMESPACE::PackedImageDesc packed = detail::packed_image(values);
      detail::cpu_processor(output)->apply(packed);
    }
    finite = cv::checkRange(values);
  }
  if (!finite) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", top);
    throw std::invalid_argument("domain_max " + std::string(text) +
                                " makes the calibration's output non-finite");
  }
}

}  // namespace spectrova
