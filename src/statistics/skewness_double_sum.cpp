#include "statistics/quadratic_sums.hpp"

#include <array>

namespace spectrova::detail {

namespace {

// The ten distinct products v_a v_b v_c, a <= b <= c, of a symmetric third-order tensor.
using CubicTerms = std::array<double, 10>;

void add_cubic_terms(const cv::Vec3d& v, CubicTerms& terms) {
  const double xx = v[0] * v[0];
  const double yy = v[1] * v[1];
  const double zz = v[2] * v[2];
  terms[0] += xx * v[0];
  terms[1] += yy * v[1];
  terms[2] += zz * v[2];
  terms[3] += xx * v[1];
  terms[4] += xx * v[2];
  terms[5] += yy * v[0];
  terms[6] += yy * v[2];
  terms[7] += zz * v[0];
  terms[8] += zz * v[1];
  terms[9] += v[0] * v[1] * v[2];
}

// How often each distinct product occurs among the 27 index triples.
constexpr CubicTerms kMultiplicity = {1, 1, 1, 3, 3, 3, 3, 3, 3, 6};

}  // namespace

double skewness_double_sum(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                           const cv::Matx33d& q) {
  // With u_i = Q d_i, (d_j' Q d_i)^3 = (u_i . d_j)^3 = sum_abc u_ia u_ib u_ic d_ja d_jb d_jc;
  // over all ordered pairs, T = sum_abc U_abc D_abc with U = sum_i u_i (x) u_i (x) u_i
  // and D likewise from the d_j. The double sum becomes one pass, for any Q.
  CubicTerms u_terms{};
  CubicTerms d_terms{};
  for (const cv::Vec3d& x : samples) {
    const cv::Vec3d d = x - mean;
    add_cubic_terms(q * d, u_terms);
    add_cubic_terms(d, d_terms);
  }
  double total = 0.0;
  for (std::size_t k = 0; k < kMultiplicity.size(); ++k) {
    total += kMultiplicity[k] * u_terms[k] * d_terms[k];
  }
  return total;
}

}  // namespace spectrova::detail
