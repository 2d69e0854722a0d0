#include "lut/lattice.hpp"

#include <stdexcept>
#include <string>

namespace spectrova::detail {

void check_lut_size(int lut_size) {
  if (lut_size < 2) throw std::invalid_argument("lut_size must be >= 2");
  if (lut_size > kMaxLutSize) {
    throw std::invalid_argument("lut_size must be <= " + std::to_string(kMaxLutSize));
  }
}

cv::Mat infer_lattice_slice(const Solver& solver, int lut_size, int fixed_channel, int fixed_index,
                            double domain_max) {
  const int column_channel = 2 - fixed_channel;
  // A division for every point, not a multiple of 1 / (N - 1): the last point
  // is then exactly D (and the unit domain's points unchanged by the factor 1).
  const auto coordinate = [lut_size, domain_max](int m) {
    return static_cast<double>(m) / (lut_size - 1) * domain_max;
  };
  cv::Mat points(lut_size, lut_size, CV_64FC3);
  for (int row = 0; row < lut_size; ++row) {
    for (int col = 0; col < lut_size; ++col) {
      cv::Vec3d& p = points.at<cv::Vec3d>(row, col);
      p[fixed_channel] = coordinate(fixed_index);
      p[1] = coordinate(row);
      p[column_channel] = coordinate(col);
    }
  }
  cv::Mat narrowed;
  solver.infer(points).convertTo(narrowed, CV_32F);
  return narrowed;
}

}  // namespace spectrova::detail
